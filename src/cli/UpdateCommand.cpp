/*
 * Runs the update command: it detects the device, fetches the offered versions, checks the
 * requested one against them and decides the offer. Unless the device is already up to date, it
 * prepares the engine and asks before running it. The latest version goes through
 * decideFirmwareOffer, and any other chosen version through chosenVersionOffer.
 */
#include "cli/ChosenVersionOffer.h"
#include "cli/Commands.h"
#include "cli/ExitCode.h"

namespace Varnel::Cli
{
int runUpdate(Session& session, Report& report, const juce::String& requestedVersion)
{
    juce::StringArray versions;
    if (!session.detectDevice(false) || !session.fetchVersions(versions))
        return exitFailure;
    report.versions(versions, false);

    // The first fetched version counts as the latest, and an empty request picks it.
    const auto& latest = versions[0];
    const auto targetText = requestedVersion.isEmpty() ? latest : requestedVersion;
    // A requested version must match one of the offered texts exactly.
    if (!versions.contains(targetText))
    {
        report.failure("This firmware version is invalid, please select a valid version (offered for your "
                       + deviceTypeName(session.detectedType) + ": " + versions.joinIntoString(", ") + ")");
        return exitFailure;
    }

    session.nameDevice();
    session.targetVersion.setFromText(targetText);
    const auto offer = targetText == latest
                           ? decideFirmwareOffer(session.deviceName, session.currentVersion, session.targetVersion)
                           : chosenVersionOffer(session.deviceName, session.currentVersion, session.targetVersion);
    report.fact("offer", firmwareOfferKindName(offer.kind));
    report.fact("targetVersion", session.targetVersion.text);
    if (offer.dialog)
        report.dialog(*offer.dialog);

    // Online, as in the application, the version the device already has is
    // never installed again; a file can be (install).
    if (offer.kind == FirmwareOfferKind::upToDate)
    {
        report.note("Nothing to do.");
        return exitSuccess;
    }

    if (offer.kind == FirmwareOfferKind::installAtOnce)
        report.note("Your " + session.deviceName + " reports no valid firmware.");
    // The question is the dialog's first button when there is a dialog, otherwise a text built
    // from the target version and the device name.
    const auto question = offer.dialog ? offer.dialog->buttons[0]
                                       : "Install FW " + session.targetVersion.text + " on your " + session.deviceName;
    session.engine().prepareUpdateToVersion(session.targetVersion.text);
    return session.confirmAndRun(question);
}
} // namespace Varnel::Cli
