/*
 * Fixes the byte layout of a firmware file: a 32-byte header, one 1032-byte record per page, then
 * a 4-byte trailer. Header offsets count from the file's start, record offsets from the record's
 * start; a reader adds the header size and the record index times the record size.
 */
#pragma once

#include <cstddef>
#include <cstdint>

namespace Varnel::FirmwareFileFormat
{
// Layout of a .fw file; all fields little-endian.
inline constexpr char magic[6] = { 'V', 'r', 'n', ' ', 'F', 'W' };
inline constexpr std::size_t magicOffset = 0;
inline constexpr std::size_t formatVersionOffset = 6;
// Read as a little-endian 16-bit value at offset 6, so byte 6 holds 0x00 and byte 7 holds 0x01.
inline constexpr std::uint16_t supportedFormatVersion = 0x0100;
inline constexpr std::size_t pageCountOffset = 8;
inline constexpr std::size_t modelOffset = 12;
inline constexpr std::size_t versionOffset = 14;
inline constexpr std::size_t ivOffset = 16;
inline constexpr std::size_t ivSize = 16;
inline constexpr std::size_t headerSize = 32;
inline constexpr std::size_t headerWords = headerSize / 4;

inline constexpr std::size_t pageDataSize = 1024;
inline constexpr std::size_t pageDataWords = pageDataSize / 4;
inline constexpr std::size_t recordPageWordOffset = 0;
inline constexpr std::size_t recordCrcOffset = 4;
inline constexpr std::size_t recordDataOffset = 8;
inline constexpr std::size_t recordSize = recordDataOffset + pageDataSize; // 1032
inline constexpr std::size_t trailerSize = 4;

inline constexpr std::uint32_t pageFlagBit = 0x80000000u;
inline constexpr std::int32_t firstPage = 4;
inline constexpr std::int32_t lastPage = 127;
// Pages 4 through 127 inclusive: 127 - 4 + 1 = 124.
inline constexpr std::size_t maxPages = static_cast<std::size_t>(lastPage - firstPage + 1); // 124

// Example: two pages give 32 + 2 x 1032 + 4 = 2100 bytes; 124 pages give 128004.
inline constexpr std::uint64_t fileSizeFor(std::uint64_t pageCount)
{
    return headerSize + recordSize * pageCount + trailerSize;
}

// No file larger than this can pass verification: page numbers are distinct.
inline constexpr std::uint64_t largestValidFileSize = fileSizeFor(maxPages);
} // namespace Varnel::FirmwareFileFormat
