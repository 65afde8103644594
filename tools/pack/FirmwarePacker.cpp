/*
 * Builds .fw firmware images in memory, fills page data, reseals checksums and writes the result
 * to disk. makeFirmwarePage or makePatternPage produce page records. packFirmwareImage lays out
 * the header and records in a zeroed block, then calls resealFirmwareImage to fill every page CRC
 * and the trailer CRC. writeFirmwareFile names the file from the image's SHA-256 hash, so the name
 * changes whenever any byte does.
 */
#include "pack/FirmwarePacker.h"

#include <model/ByteOrder.h>
#include <model/Crc32Words.h>
#include <model/FirmwareFileName.h>

#include <juce_cryptography/juce_cryptography.h>

#include <algorithm>

namespace Varnel
{
namespace Format = FirmwareFileFormat;

namespace
{
std::span<std::uint8_t> writableBytes(juce::MemoryBlock& block)
{
    // The span points into the block's own storage, so writes through it change the image
    // directly.
    return { static_cast<std::uint8_t*>(block.getData()), block.getSize() };
}
} // namespace

FirmwarePage makeFirmwarePage(std::uint32_t pageWord, std::span<const std::uint8_t> content)
{
    FirmwarePage page;
    page.pageWord = pageWord;
    page.data.fill(0xFF);
    // Content longer than a page is cut off; a shorter one leaves the 0xFF tail in place.
    std::copy_n(content.begin(), std::min(content.size(), page.data.size()), page.data.begin());
    return page;
}

FirmwarePage makePatternPage(std::uint32_t pageWord, std::uint32_t seed)
{
    FirmwarePage page;
    page.pageWord = pageWord;
    // Masking the flag bit gives a page the same data whether or not its flag is set.
    std::uint32_t state = (pageWord & ~Format::pageFlagBit) * 2654435761u ^ (seed + 0x9E3779B9u);
    for (auto& byte : page.data)
    {
        state = state * 1664525u + 1013904223u;
        // Each byte takes the top eight bits of the updated state.
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return page;
}

juce::MemoryBlock packFirmwareImage(const FirmwareImageContent& content)
{
    // The block starts zeroed, so every CRC field reads zero until resealing.
    juce::MemoryBlock image(Format::fileSizeFor(content.pages.size()), true);
    auto bytes = writableBytes(image);

    std::copy(std::begin(Format::magic), std::end(Format::magic), bytes.begin());
    writeLittleEndian16(bytes.subspan(Format::formatVersionOffset), content.formatVersion);
    writeLittleEndian32(bytes.subspan(Format::pageCountOffset), static_cast<std::uint32_t>(content.pages.size()));
    writeLittleEndian16(bytes.subspan(Format::modelOffset), static_cast<std::uint16_t>(deviceTypeCode(content.model)));
    writeLittleEndian16(bytes.subspan(Format::versionOffset), content.versionNumber);
    std::copy(content.iv.begin(), content.iv.end(), bytes.begin() + Format::ivOffset);

    for (std::size_t index = 0; index < content.pages.size(); ++index)
    {
        auto record = bytes.subspan(Format::headerSize + Format::recordSize * index, Format::recordSize);
        writeLittleEndian32(record, content.pages[index].pageWord);
        std::copy(content.pages[index].data.begin(), content.pages[index].data.end(),
                  record.begin() + Format::recordDataOffset);
    }

    // Checksums come last because they must cover the finished header and page bytes.
    resealFirmwareImage(image);
    return image;
}

void resealFirmwareImage(juce::MemoryBlock& image)
{
    auto bytes = writableBytes(image);
    // A block too small for header and trailer is returned unchanged.
    if (bytes.size() < Format::headerSize + Format::trailerSize)
        return;

    // The count comes from the block size, not the header's page count, and any partial record at
    // the end is skipped.
    const std::size_t recordCount = (bytes.size() - Format::headerSize - Format::trailerSize) / Format::recordSize;
    // The trailer CRC starts from the header's CRC and chains each page CRC in record order, so
    // reordering records changes it.
    std::uint32_t trailerCrc = crc32WordsOfBytes(bytes.first(Format::headerSize));
    for (std::size_t index = 0; index < recordCount; ++index)
    {
        auto record = bytes.subspan(Format::headerSize + Format::recordSize * index, Format::recordSize);
        const auto pageCrc = crc32WordsOfBytes(record.subspan(Format::recordDataOffset, Format::pageDataSize));
        writeLittleEndian32(record.subspan(Format::recordCrcOffset), pageCrc);
        trailerCrc = crc32WordsUpdate(trailerCrc, pageCrc);
    }
    writeLittleEndian32(bytes.last(Format::trailerSize), trailerCrc);
}

juce::String sha256HexOf(const juce::MemoryBlock& image)
{
    return juce::SHA256(image.getData(), image.getSize()).toHexString();
}

juce::File writeFirmwareFile(const juce::MemoryBlock& image, DeviceType model, const FirmwareVersion& version,
                             const juce::File& folder)
{
    const auto file = folder.getChildFile(firmwareFileName(model, version, sha256HexOf(image)));
    // If the write fails, a default File is returned.
    if (!file.replaceWithData(image.getData(), image.getSize()))
        return {};
    return file;
}
} // namespace Varnel
