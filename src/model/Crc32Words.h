#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace Varnel
{
// CRC-32 over 32-bit words: reflected polynomial 0xEDB88320, start value
// 0xFFFFFFFF, no final inversion, each word fed whole. For little-endian words
// this is the complement of the standard CRC-32 of the same bytes.
inline constexpr std::uint32_t crc32WordsStart = 0xFFFFFFFFu;

std::uint32_t crc32Words(std::span<const std::uint32_t> words);

// Continues a running CRC with one more word.
std::uint32_t crc32WordsUpdate(std::uint32_t crc, std::uint32_t word);

// The same CRC over bytes read as little-endian words; the byte count must be
// a multiple of 4 (a trailing partial word is ignored).
std::uint32_t crc32WordsOfBytes(std::span<const std::uint8_t> bytes, std::uint32_t crc = crc32WordsStart);
} // namespace Varnel
