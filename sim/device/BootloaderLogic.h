#pragma once

#include "sim/device/FlashMemory.h"

#include <bitset>
#include <cstdint>
#include <optional>
#include <span>

namespace Varnel::Sim
{
// The bootloader's side of the raw USB protocol: checks the framing of each
// request, assembles a page from its eighteen chunks, checks its CRC,
// programs and erases pages, records the version and the IV. Requests it
// cannot take (bad framing, a bad complement, a wrong length, an unknown
// command, a page outside the firmware area, programming a page whose CRC was
// not confirmed) are answered with answerRefused and change nothing.
class BootloaderLogic
{
public:
    static constexpr std::uint32_t answerRefused = 0xEE;

    struct Outcome
    {
        // The command byte, when the framing was right.
        std::optional<std::uint8_t> command;
        std::uint32_t answer = answerRefused;
        // restartToFirmware was taken: the device restarts once the answer is out.
        bool restartRequested = false;
    };

    Outcome handle(std::span<const std::uint8_t> request, FlashMemory& flash, std::uint16_t reportedModel,
                   bool forceCrcMismatch);

    // A restart loses the page being assembled.
    void reset();

private:
    std::uint32_t takeChunk(std::uint8_t command, std::span<const std::uint32_t> words);
    std::uint32_t checkCrc(std::uint32_t crc, bool forceMismatch);
    std::uint32_t programPage(std::uint32_t pageWord, FlashMemory& flash);

    FlashMemory::Page buffer{};
    std::bitset<18> chunksReceived;
    bool crcConfirmed = false;
};
} // namespace Varnel::Sim
