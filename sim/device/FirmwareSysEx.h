#pragma once

#include "model/DeviceType.h"
#include "sim/device/DeviceSettings.h"

#include <cstdint>
#include <span>
#include <vector>

namespace Varnel::Sim
{
// The normal firmware's side of the SysEx protocol: which request a message
// is, and the replies it sends.
enum class SysExRequest
{
    identify,
    legacyIdentify,
    restartToBootloader,
    other,
};

// Which request a complete message is, for firmware that expects the fixed
// bytes of these settings.
SysExRequest classifySysEx(std::span<const std::uint8_t> message, const DeviceSettings& settings);

// F0, the model code and the version number as four 4-bit digits each (least
// significant first), F7.
std::vector<std::uint8_t> identifyReply(DeviceType model, std::uint16_t version);

// F0, dataLength data bytes ending in the release version's minor and major
// number as two 4-bit digits each, F7. The bytes before carry a filler
// pattern of 7-bit values.
std::vector<std::uint8_t> legacyIdentifyReply(std::uint16_t version, int dataLength);
} // namespace Varnel::Sim
