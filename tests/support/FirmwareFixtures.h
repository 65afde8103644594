#pragma once

#include <model/FirmwareCatalogue.h>
#include <pack/FirmwarePacker.h>

#include <initializer_list>

namespace Varnel::Testing
{
// A folder under the system's temporary folder, removed with everything in it.
class ScopedTempFolder
{
public:
    ScopedTempFolder();
    ~ScopedTempFolder();
    ScopedTempFolder(const ScopedTempFolder&) = delete;
    ScopedTempFolder& operator=(const ScopedTempFolder&) = delete;

    const juce::File& folder() const { return root; }
    juce::File file(const juce::String& name) const { return root.getChildFile(name); }

private:
    juce::File root;
};

FirmwareVersion versionFromText(const juce::String& text);

// An image content with pattern pages of the given page words, in that order.
FirmwareImageContent imageContent(DeviceType model, const juce::String& version,
                                  std::initializer_list<std::uint32_t> pages);

// Page words from..to inclusive.
FirmwareImageContent imageContentWithPageRange(DeviceType model, const juce::String& version, std::uint32_t from,
                                               std::uint32_t to);

// The entry a list or a file name would give for this image.
FirmwareListEntry entryFor(const juce::MemoryBlock& image, const juce::String& version);

// An image larger than any valid file: a full Tocca II 3.1 image whose header
// announces formatVersion, followed by extraBytes more pattern bytes, as a
// later format with more pages could look.
juce::MemoryBlock oversizedImage(std::uint16_t formatVersion, std::size_t extraBytes);

// Writes the bytes under the given name.
juce::File writeFile(const juce::File& folder, const juce::String& name, const juce::MemoryBlock& bytes);

// Byte-level edits of a packed image.
void setByte(juce::MemoryBlock& image, std::size_t offset, std::uint8_t value);
void setWord(juce::MemoryBlock& image, std::size_t offset, std::uint32_t value);
std::size_t recordOffset(std::size_t recordIndex);
} // namespace Varnel::Testing
