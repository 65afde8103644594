#pragma once

#include "update/DetectionResult.h"
#include "update/DialogText.h"

#include <optional>

namespace Varnel
{
// What the update check makes of a device detection.
enum class DetectionVerdict
{
    // Exactly one usable device: go on to the firmware check.
    proceed,
    // Stop and show the dialog.
    refuse,
    // A device answered wrongly on the first attempt: rebuild every device
    // connection and detect once more before telling the user.
    retryWithFreshConnections,
};

struct DetectionDecision
{
    DetectionVerdict verdict = DetectionVerdict::refuse;
    std::optional<DialogText> dialog;
};

// isRepeatedAttempt: this detection already runs on fresh connections after
// a first one that met a device answering wrongly. errorMessage is the
// engine's text after the detection.
DetectionDecision decideAfterDetection(const DetectionResult& result, bool isRepeatedAttempt,
                                       const juce::String& errorMessage);

// The session check or the firmware-list request failed.
DialogText firmwareListFailureDialog(const juce::String& errorMessage);

enum class FirmwareOfferKind
{
    // The device reports no valid firmware: the target goes in without a
    // question.
    installAtOnce,
    upToDate,
    newerFirmware,
    // The device runs something newer than the target, such as a beta.
    olderFirmware,
};

// A stable identifier for scripts ("upToDate", "newerFirmware", ...).
juce::String firmwareOfferKindName(FirmwareOfferKind kind);

struct FirmwareOffer
{
    FirmwareOfferKind kind = FirmwareOfferKind::upToDate;
    // None for installAtOnce. For an offer of another version its first
    // button starts the update.
    std::optional<DialogText> dialog;
};

// The firmware check's choice between the device's version and the latest
// version listed for its model (the first entry of the list).
FirmwareOffer decideFirmwareOffer(const juce::String& deviceName, const FirmwareVersion& current,
                                  const FirmwareVersion& target);
} // namespace Varnel
