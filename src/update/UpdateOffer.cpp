/*
 * Turns a device detection and a version comparison into verdicts and the dialog texts the update
 * check shows. decideAfterDetection accepts a recognised device unless several devices are
 * connected or its bootloader is old. For an unrecognised device it tells "nothing answered" apart
 * from "something answered with errors", and allows one retry on fresh connections before it shows
 * the error. decideFirmwareOffer compares the device's version with the target by number, and
 * firmwareOfferKindName gives each offer kind a fixed identifier.
 */
#include "update/UpdateOffer.h"

namespace Varnel
{
namespace
{
const juce::String downgradeWarning = "\n\nIMPORTANT: downgrading might mess up the device settings!";

// Called only for a recognised device that is refused. When both flags are set, multiple devices
// take precedence over the old bootloader.
DialogText knownDeviceRefusal(const DetectionResult& result)
{
    if (result.hasMultipleDevices)
        return warningDialog(DialogKind::multipleDevices, "Multiple devices connected",
                             "Multiple Varnel devices are connected, please connect one device only.");

    return { DialogKind::oldBootloader,
             DialogIcon::information,
             "Upgrade bootloader first",
             "Your Pendulo has an old bootloader, please upgrade it first, then go back here to update the firmware.",
             { "Bootloader Upgrade Instructions", "Close" } };
}
} // namespace

DetectionDecision decideAfterDetection(const DetectionResult& result, bool isRepeatedAttempt,
                                       const juce::String& errorMessage)
{
    // A known type decides the case by itself, so a communication error flag is looked at only
    // when the type is invalid.
    if (normalisedDeviceType(result.deviceType) != DeviceType::invalid)
    {
        if (!result.hasMultipleDevices && !result.hasOldBootloader)
            return { DetectionVerdict::proceed, std::nullopt };
        return { DetectionVerdict::refuse, knownDeviceRefusal(result) };
    }

    // No known type and no communication error means that no device answered at all.
    if (!result.hasCommunicationError)
        return { DetectionVerdict::refuse,
                 warningDialog(DialogKind::noDevice, "No device connected",
                               "No Varnel device detected over USB. Please make sure your device is "
                               "connected.\n\nSee the Tocca manual for more troubleshooting information.") };

    // On the first attempt with errors there is no dialog; the caller rebuilds the connections and
    // calls again with isRepeatedAttempt true.
    if (!isRepeatedAttempt)
        return { DetectionVerdict::retryWithFreshConnections, std::nullopt };

    // The engine's errorMessage is inserted verbatim between the heading line and the
    // troubleshooting advice.
    return { DetectionVerdict::refuse,
             warningDialog(DialogKind::communicationError, "Failed to communicate with device",
                           "A Varnel device was detected with errors:\n" + errorMessage
                               + "\n\nPlease try restarting this application.\n\nSee also the Tocca manual for more "
                                 "troubleshooting information.") };
}

juce::String firmwareOfferKindName(FirmwareOfferKind kind)
{
    switch (kind)
    {
    case FirmwareOfferKind::installAtOnce: return "installAtOnce";
    case FirmwareOfferKind::upToDate: return "upToDate";
    case FirmwareOfferKind::newerFirmware: return "newerFirmware";
    case FirmwareOfferKind::olderFirmware: return "olderFirmware";
    }
    // Reached only for a value outside the listed enumerators, such as one cast from an integer;
    // the name is then empty.
    return {};
}

DialogText firmwareListFailureDialog(const juce::String& errorMessage)
{
    return { DialogKind::listFailure,
             DialogIcon::warning,
             "Failed to download firmware list",
             "The list of available firmwares for your device could not be retrieved:\n\n" + errorMessage,
             { "Update offline", "Close" } };
}

FirmwareOffer decideFirmwareOffer(const juce::String& deviceName, const FirmwareVersion& current,
                                  const FirmwareVersion& target)
{
    // An invalid current version skips the comparison whatever the target is, so there is no
    // dialog.
    if (!current.isValid())
        return { FirmwareOfferKind::installAtOnce, std::nullopt };

    // Equality is decided by number alone, not by the version texts.
    if (current.number == target.number)
        return { FirmwareOfferKind::upToDate,
                 DialogText{ DialogKind::upToDate,
                             DialogIcon::information,
                             "Up to date",
                             "Your " + deviceName + " already has the latest firmware.\n\nCurrent firmware version: FW "
                                 + current.text,
                             { "See Changelog", "Close" } } };

    // The device runs something newer than the target, such as a beta. The downgrade is offered
    // with the warning appended, and the first button starts with downgradeButtonPrefix.
    if (current.isNewerThan(target))
        return { FirmwareOfferKind::olderFirmware,
                 DialogText{ DialogKind::olderFirmware,
                             DialogIcon::information,
                             "Older firmware available",
                             "Your " + deviceName + " is currently on FW " + current.text + ". The latest public FW is "
                                 + target.text + ".\n\nDo you want to downgrade your device to FW " + target.text + "?"
                                 + downgradeWarning,
                             { downgradeButtonPrefix + target.text, "See Changelog", "Close" } } };

    // Neither equal nor newer: the target is offered as an upgrade.
    return { FirmwareOfferKind::newerFirmware,
             DialogText{ DialogKind::newFirmware,
                         DialogIcon::information,
                         "New firmware available",
                         "The current firmware of your " + deviceName + " is FW " + current.text
                             + "\n\nNew firmware available: FW " + target.text,
                         { "Upgrade", "See Changelog", "Close" } } };
}
} // namespace Varnel
