/*
 * Keeps the simulated flash pages and logs each erase and program in operations.
 */
#include "sim/device/FlashMemory.h"

#include <algorithm>

namespace Varnel::Sim
{
FlashMemory::FlashMemory()
{
    for (auto& page : pages)
        page.fill(erasedWord);
}

bool FlashMemory::isErased(int page) const
{
    // at throws std::out_of_range for a page outside 0 to 127.
    const auto& words = pages.at(static_cast<std::size_t>(page));
    return std::all_of(words.begin(), words.end(), [](std::uint32_t word) { return word == erasedWord; });
}

void FlashMemory::erase(int page)
{
    pages.at(static_cast<std::size_t>(page)).fill(erasedWord);
    bit31Flags.at(static_cast<std::size_t>(page)) = false;
    // An erase is logged as the negated page, for example page 9 as -9.
    operations.push_back(-page);
}

void FlashMemory::program(int page, const Page& words, bool bit31)
{
    pages.at(static_cast<std::size_t>(page)) = words;
    bit31Flags.at(static_cast<std::size_t>(page)) = bit31;
    operations.push_back(page);
}

FlashMemory::Page oldFirmwarePage(int page)
{
    FlashMemory::Page words{};
    // Word i of page 7 reads 0x0FD00700 plus i, for example 0x0FD00701 for word 1, unlike the
    // erased 0xFFFFFFFF.
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = 0x0FD00000u | (static_cast<std::uint32_t>(page) << 8) | static_cast<std::uint32_t>(i & 0xFF);
    return words;
}
} // namespace Varnel::Sim
