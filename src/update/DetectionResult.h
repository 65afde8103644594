#pragma once

#include "model/DeviceType.h"
#include "model/FirmwareVersion.h"

namespace Varnel
{
// What the device detection tells the user interface.
struct DetectionResult
{
    DeviceType deviceType = DeviceType::invalid;
    FirmwareVersion firmwareVersion;
    bool inBootloader = false;
    bool hasOldBootloader = false;
    bool hasMultipleDevices = false;
    // No device was identified, and the last attempt reached a device's MIDI
    // ports but got no usable identification.
    bool hasCommunicationError = false;
};
} // namespace Varnel
