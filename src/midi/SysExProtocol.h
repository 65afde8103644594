#pragma once

#include <array>
#include <cstdint>

namespace Varnel::SysExProtocol
{
// The maker's three-byte SysEx manufacturer identifier.
inline constexpr std::array<std::uint8_t, 3> manufacturerId{ 0x00, 0x3B, 0x6C };

inline constexpr std::uint8_t identifyCommand = 0x09;
inline constexpr std::uint8_t restartToBootloaderCommand = 0x1E;

// The fixed data bytes the device firmware expects with each request.
inline constexpr std::array<std::uint8_t, 2> identifyArguments{ 0x11, 0x22 };
inline constexpr std::array<std::uint8_t, 2> restartToBootloaderArguments{ 0x55, 0x2A };
inline constexpr std::array<std::uint8_t, 4> legacyIdentifyData{ 0x3B, 0x01, 0x40, 0x00 };

// Complete messages as they go on the wire.
inline constexpr std::array<std::uint8_t, 8> identifyRequest{
    0xF0, 0x00, 0x3B, 0x6C, identifyCommand, identifyArguments[0], identifyArguments[1], 0xF7
};
inline constexpr std::array<std::uint8_t, 8> restartToBootloaderRequest{
    0xF0, 0x00, 0x3B, 0x6C, restartToBootloaderCommand, restartToBootloaderArguments[0],
    restartToBootloaderArguments[1], 0xF7
};
inline constexpr std::array<std::uint8_t, 6> legacyIdentifyRequest{
    0xF0, legacyIdentifyData[0], legacyIdentifyData[1], legacyIdentifyData[2], legacyIdentifyData[3], 0xF7
};

// Reply lengths, counted in data bytes (without F0 and F7).
inline constexpr int identifyReplyMinimumData = 8;
inline constexpr int legacyReplyShortData = 164;
inline constexpr int legacyReplyLongMinimumData = 224;
} // namespace Varnel::SysExProtocol
