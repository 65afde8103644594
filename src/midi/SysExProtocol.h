#pragma once

#include "BuildSettings.h"

#include <array>
#include <cstdint>

namespace Varnel::SysExProtocol
{
// The maker's three-byte SysEx manufacturer identifier.
inline constexpr std::array<std::uint8_t, 3> manufacturerId{ 0x00, 0x3B, 0x6C };

inline constexpr std::uint8_t identifyCommand = 0x09;
inline constexpr std::uint8_t restartToBootloaderCommand = 0x1E;

// The fixed data bytes the device firmware expects with each request: maker
// settings of the build.
inline constexpr auto identifyArguments = BuildSettings::sysexIdentifyBytes;
inline constexpr auto restartToBootloaderArguments = BuildSettings::sysexRestartBytes;
inline constexpr auto legacyIdentifyData = BuildSettings::sysexLegacyIdentifyBytes;

// A complete message with the manufacturer identifier, as it goes on the
// wire: F0, the identifier, the command, its two fixed bytes, F7.
constexpr std::array<std::uint8_t, 8> commandRequest(std::uint8_t command, std::array<std::uint8_t, 2> fixedBytes)
{
    return {
        0xF0, manufacturerId[0], manufacturerId[1], manufacturerId[2], command, fixedBytes[0], fixedBytes[1], 0xF7
    };
}

inline constexpr auto identifyRequest = commandRequest(identifyCommand, identifyArguments);
inline constexpr auto restartToBootloaderRequest =
    commandRequest(restartToBootloaderCommand, restartToBootloaderArguments);
// The legacy request as it goes on the wire.
inline constexpr std::array<std::uint8_t, 6> legacyIdentifyRequest{
    0xF0, legacyIdentifyData[0], legacyIdentifyData[1], legacyIdentifyData[2], legacyIdentifyData[3], 0xF7
};

// Reply lengths, counted in data bytes (without F0 and F7).
inline constexpr int identifyReplyMinimumData = 8;
inline constexpr int legacyReplyShortData = 164;
inline constexpr int legacyReplyLongMinimumData = 224;
} // namespace Varnel::SysExProtocol
