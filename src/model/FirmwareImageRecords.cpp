/*
 * Reads page records and the header's IV words out of an image held in memory, decoding every
 * 32-bit field as little-endian at the offsets the format header fixes.
 */
#include "model/FirmwareImageRecords.h"

#include "model/ByteOrder.h"

#include <span>

namespace Varnel
{
namespace Format = FirmwareFileFormat;

namespace
{
std::span<const std::uint8_t> bytesAt(const juce::MemoryBlock& image, std::size_t offset, std::size_t size)
{
    // Checked only in debug builds; a release build reads past the block if the caller's index is
    // too large.
    jassert(offset + size <= image.getSize());
    return { static_cast<const std::uint8_t*>(image.getData()) + offset, size };
}
} // namespace

FirmwarePageRecord readPageRecord(const juce::MemoryBlock& image, int index)
{
    // Example: index 0 starts at byte 32, index 2 at 32 + 2 x 1032 = 2096.
    const auto record =
        bytesAt(image, Format::headerSize + Format::recordSize * static_cast<std::size_t>(index), Format::recordSize);

    FirmwarePageRecord page;
    page.pageWord = readLittleEndian32(record.subspan(Format::recordPageWordOffset));
    page.pageCrc = readLittleEndian32(record.subspan(Format::recordCrcOffset));
    // The 256 data words start at record bytes 8, 12, and so on up to 1028.
    for (std::size_t word = 0; word < page.dataWords.size(); ++word)
        page.dataWords[word] = readLittleEndian32(record.subspan(Format::recordDataOffset + 4 * word));
    return page;
}

std::array<std::uint32_t, 4> readIvWords(const juce::MemoryBlock& image)
{
    const auto iv = bytesAt(image, Format::ivOffset, Format::ivSize);
    std::array<std::uint32_t, 4> words{};
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = readLittleEndian32(iv.subspan(4 * i));
    return words;
}
} // namespace Varnel
