#pragma once

#include "model/FirmwareFileFormat.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>

namespace Varnel
{
// One page record of a verified image, as the bootloader receives it.
struct FirmwarePageRecord
{
    std::uint32_t pageWord = 0; // all 32 bits, bit 31 included
    std::uint32_t pageCrc = 0;
    std::array<std::uint32_t, FirmwareFileFormat::pageDataWords> dataWords{};
};

// Reads record number `index` (file order). The image must hold it: callers
// pass indices below the page count of an image that passed verification.
FirmwarePageRecord readPageRecord(const juce::MemoryBlock& image, int index);

// The four IV words of the header, little-endian.
std::array<std::uint32_t, 4> readIvWords(const juce::MemoryBlock& image);
} // namespace Varnel
