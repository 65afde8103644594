/*
 * Computes a word-wise CRC-32 using four slicing tables built at compile time. crc32Words and
 * crc32WordsOfBytes both pass each word through crc32WordsUpdate, so a running CRC from one can be
 * continued with the other.
 */
#include "model/Crc32Words.h"

#include "model/ByteOrder.h"

#include <array>

namespace Varnel
{
namespace
{
constexpr std::uint32_t polynomial = 0xEDB88320u;

// Slicing tables: table[k][b] is the CRC state after b passes through k + 1
// zero bytes, so one word is folded in four lookups instead of 32 shifts.
using SliceTables = std::array<std::array<std::uint32_t, 256>, 4>;

constexpr SliceTables makeSliceTables()
{
    SliceTables tables{};
    for (std::uint32_t b = 0; b < 256; ++b)
    {
        std::uint32_t c = b;
        for (int bit = 0; bit < 8; ++bit)
            c = (c >> 1) ^ ((c & 1u) != 0 ? polynomial : 0u);
        // tables[0] is the ordinary byte table: eight reflected shift-and-XOR steps for each byte
        // value.
        tables[0][b] = c;
    }
    // Each further table takes a tables[k - 1] entry one zero byte further, using tables[0] for
    // the byte that falls off.
    for (std::size_t k = 1; k < tables.size(); ++k)
        for (std::size_t b = 0; b < 256; ++b)
            tables[k][b] = (tables[k - 1][b] >> 8) ^ tables[0][tables[k - 1][b] & 0xFFu];
    return tables;
}

constexpr SliceTables sliceTables = makeSliceTables();
} // namespace

std::uint32_t crc32WordsUpdate(std::uint32_t crc, std::uint32_t word)
{
    // The whole word is XORed into the state, and each byte is then looked up in the table for the
    // bytes still after it. The lowest byte has three more to pass, so it uses table 3; the top
    // byte uses table 0.
    const std::uint32_t c = crc ^ word;
    return sliceTables[3][c & 0xFFu] ^ sliceTables[2][(c >> 8) & 0xFFu] ^ sliceTables[1][(c >> 16) & 0xFFu]
           ^ sliceTables[0][c >> 24];
}

std::uint32_t crc32Words(std::span<const std::uint32_t> words)
{
    std::uint32_t crc = crc32WordsStart;
    for (const auto word : words)
        crc = crc32WordsUpdate(crc, word);
    return crc;
}

std::uint32_t crc32WordsOfBytes(std::span<const std::uint8_t> bytes, std::uint32_t crc)
{
    const std::size_t wordCount = bytes.size() / 4;
    for (std::size_t i = 0; i < wordCount; ++i)
        crc = crc32WordsUpdate(crc, readLittleEndian32(bytes.subspan(4 * i, 4)));
    return crc;
}
} // namespace Varnel
