#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace Varnel::Sim
{
// The instrument's flash as its bootloader keeps it: 128 pages of 256 words
// (erased words read 0xFFFFFFFF), the first 4 holding the bootloader itself,
// a flag per page for bit 31 of the page word it was programmed with, the
// recorded firmware version and the IV of the last image.
struct FlashMemory
{
    static constexpr int pageCount = 128;
    static constexpr int wordsPerPage = 256;
    static constexpr int bootloaderPages = 4;
    static constexpr std::uint32_t erasedWord = 0xFFFFFFFFu;

    using Page = std::array<std::uint32_t, wordsPerPage>;

    FlashMemory();

    static bool isWritablePage(std::uint32_t page) { return page >= bootloaderPages && page < pageCount; }
    bool isErased(int page) const;
    void erase(int page);
    void program(int page, const Page& words, bool bit31);

    std::array<Page, pageCount> pages{};
    std::array<bool, pageCount> bit31Flags{};
    std::optional<std::uint16_t> recordedVersion;
    std::array<std::uint32_t, 4> iv{};
    // Every program and erase, in order: the page number, negative for an
    // erase of that page.
    std::vector<int> operations;
};

// The pattern the simulation writes for firmware it did not receive, so a
// test can tell old pages from programmed and erased ones.
FlashMemory::Page oldFirmwarePage(int page);
} // namespace Varnel::Sim
