/*
 * Checks crc32Words, a CRC-32 computed over 32-bit words, and crc32WordsOfBytes against a known
 * value, a bit-by-bit reference and zlib's crc32. Bytes are taken as little-endian words, so the
 * byte form and the word form agree.
 */
#include <model/Crc32Words.h>

#include <gtest/gtest.h>

#include <array>
#include <zlib.h>

using namespace Varnel;

namespace
{
// The definition itself: 32 single-bit steps per word.
std::uint32_t bitwiseCrc32Words(std::span<const std::uint32_t> words)
{
    // Starts from all ones and is not inverted at the end, unlike zlib's crc32; this is why the
    // zlib result is complemented below.
    std::uint32_t c = 0xFFFFFFFFu;
    for (const auto w : words)
    {
        c ^= w;
        for (int i = 0; i < 32; ++i)
            c = (c >> 1) ^ ((c & 1u) != 0 ? 0xEDB88320u : 0u);
    }
    return c;
}
} // namespace

TEST(Crc32Words, OfAbcdIsTheSpecifiedValue)
{
    const std::array<std::uint8_t, 4> abcd{ 'a', 'b', 'c', 'd' };
    EXPECT_EQ(crc32WordsOfBytes(abcd), 0x127D32EEu);
    // 0x64636261 is the bytes 'a', 'b', 'c', 'd' read little-endian.
    const std::array<std::uint32_t, 1> word{ 0x64636261u };
    EXPECT_EQ(crc32Words(word), 0x127D32EEu);
}

TEST(Crc32Words, MatchesTheBitwiseDefinitionAndTheStandardCrc)
{
    std::array<std::uint32_t, 300> words{};
    std::uint32_t state = 12345;
    for (auto& w : words)
        w = state = state * 1103515245u + 12345u;

    EXPECT_EQ(crc32Words(words), bitwiseCrc32Words(words));

    std::array<std::uint8_t, 1200> bytes{};
    for (std::size_t i = 0; i < words.size(); ++i)
        for (std::size_t b = 0; b < 4; ++b)
            bytes[4 * i + b] = static_cast<std::uint8_t>(words[i] >> (8 * b));
    EXPECT_EQ(crc32WordsOfBytes(bytes), crc32Words(words));
    EXPECT_EQ(crc32WordsOfBytes(bytes), ~static_cast<std::uint32_t>(crc32(0, bytes.data(), bytes.size())));
}

TEST(Crc32Words, EmptyInputGivesTheStartValue)
{
    EXPECT_EQ(crc32Words({}), 0xFFFFFFFFu);
}
