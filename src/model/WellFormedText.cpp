#include "model/WellFormedText.h"

#include <cstring>

namespace Varnel
{
namespace
{
bool isContinuation(std::uint8_t byte)
{
    return (byte & 0xC0) == 0x80;
}

// The length of the sequence that starts with lead, and the range its second
// byte must lie in (which rules out overlong forms, surrogates and values above
// U+10FFFF); 0 for a byte that starts no sequence.
struct SequenceRule
{
    std::size_t length = 0;
    std::uint8_t secondLow = 0x80;
    std::uint8_t secondHigh = 0xBF;
};

SequenceRule ruleFor(std::uint8_t lead)
{
    if (lead < 0x80)
        return { 1 };
    if (lead >= 0xC2 && lead <= 0xDF)
        return { 2 };
    if (lead == 0xE0)
        return { 3, 0xA0, 0xBF };
    if (lead == 0xED)
        return { 3, 0x80, 0x9F };
    if (lead >= 0xE1 && lead <= 0xEF)
        return { 3 };
    if (lead == 0xF0)
        return { 4, 0x90, 0xBF };
    if (lead >= 0xF1 && lead <= 0xF3)
        return { 4 };
    if (lead == 0xF4)
        return { 4, 0x80, 0x8F };
    return {};
}
} // namespace

bool isWellFormedUtf8(std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty())
    {
        const auto rule = ruleFor(bytes[0]);
        if (rule.length == 0 || bytes.size() < rule.length)
            return false;
        if (rule.length > 1 && (bytes[1] < rule.secondLow || bytes[1] > rule.secondHigh))
            return false;
        for (std::size_t i = 2; i < rule.length; ++i)
            if (!isContinuation(bytes[i]))
                return false;
        bytes = bytes.subspan(rule.length);
    }
    return true;
}

bool isWellFormedText(const juce::String& text)
{
    // The raw bytes up to the terminator: getNumBytesAsUTF8 would count the
    // decoded characters instead, and miss what a malformed text holds.
    const char* raw = text.toRawUTF8();
    return isWellFormedUtf8({ reinterpret_cast<const std::uint8_t*>(raw), std::strlen(raw) });
}
} // namespace Varnel
