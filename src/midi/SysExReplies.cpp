#include "midi/SysExReplies.h"

#include "midi/SysExProtocol.h"

namespace Varnel::SysExReplies
{
namespace
{
constexpr std::uint8_t sysExStart = 0xF0;
constexpr std::size_t framingBytes = 2; // F0 and F7

// The data bytes of a SysEx message, or nothing when it does not start with
// F0 or is too short to hold a frame.
std::optional<std::span<const std::uint8_t>> sysExData(std::span<const std::uint8_t> message)
{
    if (message.size() < framingBytes || message.front() != sysExStart)
        return std::nullopt;
    return message.subspan(1, message.size() - framingBytes);
}

// The firmware sends each value as four-bit digits but does not mask them:
// the digits are ORed after shifting, exactly as the device means them.
std::uint32_t fourBitDigitsValue(std::span<const std::uint8_t, 4> digits)
{
    return std::uint32_t{ digits[0] } | (std::uint32_t{ digits[1] } << 4) | (std::uint32_t{ digits[2] } << 8)
           | (std::uint32_t{ digits[3] } << 12);
}

std::uint32_t twoDigitsValue(std::uint8_t low, std::uint8_t high)
{
    return std::uint32_t{ low } | (std::uint32_t{ high } << 4);
}
} // namespace

std::optional<IdentifyReply> readIdentifyReply(std::span<const std::uint8_t> message)
{
    const auto data = sysExData(message);
    if (!data || data->size() < static_cast<std::size_t>(SysExProtocol::identifyReplyMinimumData))
        return std::nullopt;

    const auto modelCode = fourBitDigitsValue(data->subspan<0, 4>());
    const auto versionValue = fourBitDigitsValue(data->subspan<4, 4>());
    return IdentifyReply{ normalisedDeviceType(static_cast<std::int64_t>(modelCode)),
                          static_cast<std::uint16_t>(versionValue) };
}

std::optional<std::uint16_t> readLegacyIdentifyReply(std::span<const std::uint8_t> message)
{
    const auto data = sysExData(message);
    if (!data)
        return std::nullopt;

    const auto length = data->size();
    const bool acceptedLength = length == static_cast<std::size_t>(SysExProtocol::legacyReplyShortData)
                                || length >= static_cast<std::size_t>(SysExProtocol::legacyReplyLongMinimumData);
    if (!acceptedLength)
        return std::nullopt;

    const auto lastFour = data->last<4>();
    const auto minor = twoDigitsValue(lastFour[0], lastFour[1]) & 0x7F;
    const auto major = twoDigitsValue(lastFour[2], lastFour[3]) & 0x7F;
    return static_cast<std::uint16_t>(major * 128 + minor);
}
} // namespace Varnel::SysExReplies
