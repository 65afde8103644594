/*
 * Builds firmware images for tests from fixed content and pattern pages, writes them into a
 * temporary folder that is deleted with its owner, and edits bytes at known offsets so tests can
 * damage an image in one place. Images are made by packFirmwareImage from content, and the editors
 * work on the packed block afterwards.
 */
#include "support/FirmwareFixtures.h"

#include <model/ByteOrder.h>

namespace Varnel::Testing
{
ScopedTempFolder::ScopedTempFolder()
    // A name of its own: test processes run side by side, and a name that is
    // free when one looks can be taken by another before it is created.
    : root(juce::File::getSpecialLocation(juce::File::tempDirectory)
               .getChildFile("varnel-test-" + juce::Uuid().toDashedString()))
{
    root.createDirectory();
}

ScopedTempFolder::~ScopedTempFolder()
{
    root.deleteRecursively();
}

FirmwareVersion versionFromText(const juce::String& text)
{
    FirmwareVersion version;
    version.setFromText(text);
    return version;
}

FirmwareImageContent imageContent(DeviceType model, const juce::String& version,
                                  std::initializer_list<std::uint32_t> pages)
{
    FirmwareImageContent content;
    content.model = model;
    content.versionNumber = versionFromText(version).number;
    // The initialization vector is 0xA0, 0xA1 and so on, fixed so equal arguments give equal
    // content.
    for (std::size_t i = 0; i < content.iv.size(); ++i)
        content.iv[i] = static_cast<std::uint8_t>(0xA0 + i);
    for (const auto pageWord : pages)
        content.pages.push_back(makePatternPage(pageWord));
    return content;
}

FirmwareImageContent imageContentWithPageRange(DeviceType model, const juce::String& version, std::uint32_t from,
                                               std::uint32_t to)
{
    auto content = imageContent(model, version, {});
    // The range includes both ends: 4 to 6 gives three pages, and from above to gives none.
    for (auto page = from; page <= to; ++page)
        content.pages.push_back(makePatternPage(page));
    return content;
}

FirmwareListEntry entryFor(const juce::MemoryBlock& image, const juce::String& version)
{
    FirmwareListEntry entry;
    entry.version.setFromText(version);
    entry.sha256 = sha256HexOf(image);
    return entry;
}

juce::MemoryBlock oversizedImage(std::uint16_t formatVersion, std::size_t extraBytes)
{
    // Pages 4 to 127 give 124 pages; the format version is written after packing and the extra
    // bytes are appended after it.
    auto image = packFirmwareImage(imageContentWithPageRange(DeviceType::tocca2, "3.1", 4, 127));
    writeLittleEndian16({ static_cast<std::uint8_t*>(image.getData()) + FirmwareFileFormat::formatVersionOffset, 2 },
                        formatVersion);
    juce::MemoryBlock extra(extraBytes);
    for (std::size_t i = 0; i < extraBytes; ++i)
        static_cast<std::uint8_t*>(extra.getData())[i] = static_cast<std::uint8_t>(i * 7 + 3);
    image.append(extra.getData(), extra.getSize());
    return image;
}

juce::File writeFile(const juce::File& folder, const juce::String& name, const juce::MemoryBlock& bytes)
{
    const auto file = folder.getChildFile(name);
    // replaceWithData deletes the file for an empty block; an empty file is
    // a case of its own.
    if (bytes.getSize() == 0)
        file.create();
    else
        file.replaceWithData(bytes.getData(), bytes.getSize());
    return file;
}

void setByte(juce::MemoryBlock& image, std::size_t offset, std::uint8_t value)
{
    // The offset must lie inside the image.
    static_cast<std::uint8_t*>(image.getData())[offset] = value;
}

void setWord(juce::MemoryBlock& image, std::size_t offset, std::uint32_t value)
{
    // Writes four bytes little-endian, so offset plus 4 must fit in the image.
    writeLittleEndian32({ static_cast<std::uint8_t*>(image.getData()) + offset, 4 }, value);
}

std::size_t recordOffset(std::size_t recordIndex)
{
    // Record 0 starts right after the header, and each further record is recordSize bytes on.
    return FirmwareFileFormat::headerSize + FirmwareFileFormat::recordSize * recordIndex;
}
} // namespace Varnel::Testing
