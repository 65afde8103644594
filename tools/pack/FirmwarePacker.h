#pragma once

#include <model/DeviceType.h>
#include <model/FirmwareFileFormat.h>
#include <model/FirmwareVersion.h>

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace Varnel
{
// One page record before packing. The page word carries the page number in
// bits 0-30 and the bootloader's flag in bit 31.
struct FirmwarePage
{
    std::uint32_t pageWord = 0;
    std::array<std::uint8_t, FirmwareFileFormat::pageDataSize> data{};
};

struct FirmwareImageContent
{
    DeviceType model = DeviceType::tocca2;
    std::uint16_t versionNumber = 0;
    std::uint16_t formatVersion = FirmwareFileFormat::supportedFormatVersion;
    std::array<std::uint8_t, FirmwareFileFormat::ivSize> iv{};
    std::vector<FirmwarePage> pages;
};

// A page filled from up to 1024 bytes; the rest is 0xFF, as erased flash.
FirmwarePage makeFirmwarePage(std::uint32_t pageWord, std::span<const std::uint8_t> content);

// A page whose data is a reproducible pattern derived from its number and a
// seed, for tests and demo repositories.
FirmwarePage makePatternPage(std::uint32_t pageWord, std::uint32_t seed = 0);

// The complete .fw bytes: header, records with their page CRCs, trailer CRC.
juce::MemoryBlock packFirmwareImage(const FirmwareImageContent& content);

// Recomputes every page CRC and the trailer of an image in place; tests use it
// after changing a field so only that change makes the file invalid. Records
// and trailer that do not fit in the block are left alone.
void resealFirmwareImage(juce::MemoryBlock& image);

juce::String sha256HexOf(const juce::MemoryBlock& image);

// Writes the image as "<id>-<version>-<sha256>.fw" in the folder and returns
// the file; a file that does not exist on return means the write failed.
juce::File writeFirmwareFile(const juce::MemoryBlock& image, DeviceType model, const FirmwareVersion& version,
                             const juce::File& folder);
} // namespace Varnel
