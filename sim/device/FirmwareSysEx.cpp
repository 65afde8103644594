/*
 * Recognises the SysEx requests the normal firmware answers and builds its identify replies, by
 * comparing whole messages against the expected bytes and packing numbers into 4-bit digits.
 */
#include "sim/device/FirmwareSysEx.h"

#include "midi/SysExProtocol.h"

#include <algorithm>
#include <optional>

namespace Varnel::Sim
{
namespace
{
// F0, the manufacturer identifier and the command (none for the legacy
// request), the fixed bytes, F7.
template <std::size_t size>
bool isRequest(std::span<const std::uint8_t> message, std::optional<std::uint8_t> command,
               const std::array<std::uint8_t, size>& fixedBytes)
{
    std::vector<std::uint8_t> expected{ 0xF0 };
    if (command)
    {
        expected.insert(expected.end(), SysExProtocol::manufacturerId.begin(), SysExProtocol::manufacturerId.end());
        expected.push_back(*command);
    }
    expected.insert(expected.end(), fixedBytes.begin(), fixedBytes.end());
    expected.push_back(0xF7);
    // The whole message must match, length included, so extra or missing bytes make it other.
    return std::equal(message.begin(), message.end(), expected.begin(), expected.end());
}

void appendDigits(std::vector<std::uint8_t>& bytes, std::uint32_t value)
{
    // Least significant digit first: 0x0203 gives 3, 0, 2, 0, and each byte stays below 16.
    for (int digit = 0; digit < 4; ++digit)
        bytes.push_back(static_cast<std::uint8_t>((value >> (4 * digit)) & 0x0F));
}
} // namespace

SysExRequest classifySysEx(std::span<const std::uint8_t> message, const DeviceSettings& settings)
{
    // The forms are tried in this order and the first match wins.
    if (isRequest(message, SysExProtocol::identifyCommand, settings.identifyBytes))
        return SysExRequest::identify;
    if (isRequest(message, std::nullopt, settings.legacyIdentifyBytes))
        return SysExRequest::legacyIdentify;
    if (isRequest(message, SysExProtocol::restartToBootloaderCommand, settings.restartBytes))
        return SysExRequest::restartToBootloader;
    return SysExRequest::other;
}

std::vector<std::uint8_t> identifyReply(DeviceType model, std::uint16_t version)
{
    std::vector<std::uint8_t> reply{ 0xF0 };
    appendDigits(reply, static_cast<std::uint32_t>(deviceTypeCode(model)));
    appendDigits(reply, version);
    reply.push_back(0xF7);
    return reply;
}

std::vector<std::uint8_t> legacyIdentifyReply(std::uint16_t version, int dataLength)
{
    // Seven bits each: the default version 4 * 128 + 2 gives minor 2 and major 4.
    const auto minor = static_cast<std::uint8_t>(version & 0x7F);
    const auto major = static_cast<std::uint8_t>((version >> 7) & 0x7F);
    std::vector<std::uint8_t> reply{ 0xF0 };
    // Four data bytes are left for the digits, so 164 data bytes means 160 filler bytes; the mask
    // keeps each filler byte below 0x80.
    for (int i = 0; i < dataLength - 4; ++i)
        reply.push_back(static_cast<std::uint8_t>((i * 5 + 3) & 0x7F));
    for (const auto number : { minor, major })
    {
        reply.push_back(number & 0x0F);
        reply.push_back(static_cast<std::uint8_t>(number >> 4));
    }
    reply.push_back(0xF7);
    return reply;
}
} // namespace Varnel::Sim
