#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdint>
#include <span>

namespace Varnel::Fuzz
{
// Reads an input front to back; past its end every read gives zeros or
// empty spans, so any input is a valid one.
class FuzzInput
{
public:
    explicit FuzzInput(std::span<const std::uint8_t> input)
        : rest(input)
    {
    }

    std::uint8_t takeByte()
    {
        if (rest.empty())
            return 0;
        const auto byte = rest.front();
        rest = rest.subspan(1);
        return byte;
    }

    std::uint16_t takeLittleEndian16()
    {
        const auto low = takeByte();
        return static_cast<std::uint16_t>(low | (takeByte() << 8));
    }

    std::span<const std::uint8_t> takeBytes(std::size_t count)
    {
        const auto taken = rest.first(std::min(count, rest.size()));
        rest = rest.subspan(taken.size());
        return taken;
    }

    // The bytes before the next zero byte, which is consumed too.
    std::span<const std::uint8_t> takeUntilZero()
    {
        std::size_t length = 0;
        while (length < rest.size() && rest[length] != 0)
            ++length;
        const auto taken = rest.first(length);
        rest = rest.subspan(std::min(length + 1, rest.size()));
        return taken;
    }

    std::span<const std::uint8_t> remaining() const { return rest; }

private:
    std::span<const std::uint8_t> rest;
};

// Text as the tool receives it from a server body or a file name: the bytes
// decoded as JUCE decodes a downloaded body (UTF-8, or UTF-16 after a byte
// order mark).
inline juce::String textOf(std::span<const std::uint8_t> bytes)
{
    juce::MemoryInputStream stream(bytes.data(), bytes.size(), false);
    return stream.readEntireStreamAsString();
}
} // namespace Varnel::Fuzz
