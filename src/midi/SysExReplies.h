#pragma once

#include "model/DeviceType.h"

#include <cstdint>
#include <optional>
#include <span>

namespace Varnel::SysExReplies
{
// What an identify reply carries.
struct IdentifyReply
{
    DeviceType model = DeviceType::invalid; // every code other than 1 and 16 becomes invalid
    std::uint16_t versionNumber = 0xFFFF;
};

// Both readers take a complete message as received (F0, data bytes, F7) and
// give nothing when it is not an acceptable reply. Nothing but the first byte
// and the length is checked: the device echoes neither the manufacturer
// identifier nor the command.

// At least 8 data bytes: the model code in data bytes 0-3 and the version
// number in data bytes 4-7, four bits each, least significant first. Further
// data bytes are ignored.
std::optional<IdentifyReply> readIdentifyReply(std::span<const std::uint8_t> message);

// Exactly 164 or at least 224 data bytes, of which only the last four are
// read: minor and major version, each from two four-bit digits.
std::optional<std::uint16_t> readLegacyIdentifyReply(std::span<const std::uint8_t> message);
} // namespace Varnel::SysExReplies
