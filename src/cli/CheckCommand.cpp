/*
 * Reports the update check's outcome for the connected device. It detects the device without
 * printing details, fetches the offered versions and takes the first as the target. It then
 * records the offer kind, any dialog and a hint on what to run next. Only a failed detection or
 * list fetch fails; every offer, up to date included, exits with success.
 */
#include "cli/Commands.h"
#include "cli/ExitCode.h"

#include "update/UpdateOffer.h"

namespace Varnel::Cli
{

int runCheck(Session& session, Report& report)
{
    juce::StringArray versions;
    if (!session.detectDevice(false) || !session.fetchVersions(versions))
        return exitFailure;
    report.versions(versions, false);

    // The first entry is treated as the latest version offered.
    session.nameDevice();
    session.targetVersion.setFromText(versions[0]);
    const auto offer = decideFirmwareOffer(session.deviceName, session.currentVersion, session.targetVersion);
    report.fact("offer", firmwareOfferKindName(offer.kind));
    report.fact("targetVersion", session.targetVersion.text);

    if (offer.dialog)
        report.dialog(*offer.dialog);

    if (offer.kind == FirmwareOfferKind::installAtOnce)
        report.note("Your " + session.deviceName + " reports no valid firmware; 'varnel-fwupdate update' installs FW "
                    + session.targetVersion.text + ".");
    else if (offer.kind != FirmwareOfferKind::upToDate)
        report.note("To install FW " + session.targetVersion.text + ", run: varnel-fwupdate update");
    return exitSuccess;
}
} // namespace Varnel::Cli
