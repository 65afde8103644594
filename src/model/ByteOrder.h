#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace Varnel
{
// Little-endian field access for wire and file formats. Callers check the
// span is long enough; these read exactly 2 or 4 bytes from its start.
inline std::uint16_t readLittleEndian16(std::span<const std::uint8_t> bytes)
{
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

inline std::uint32_t readLittleEndian32(std::span<const std::uint8_t> bytes)
{
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8)
           | (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

inline void writeLittleEndian16(std::span<std::uint8_t> bytes, std::uint16_t value)
{
    bytes[0] = static_cast<std::uint8_t>(value);
    bytes[1] = static_cast<std::uint8_t>(value >> 8);
}

inline void writeLittleEndian32(std::span<std::uint8_t> bytes, std::uint32_t value)
{
    for (std::size_t i = 0; i < 4; ++i)
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
} // namespace Varnel
