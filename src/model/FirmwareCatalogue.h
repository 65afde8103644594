#pragma once

#include "model/DeviceType.h"
#include "model/FirmwareListEntry.h"
#include "model/FirmwareLoadResult.h"

#include <cstdint>

namespace Varnel
{
// The firmware list of one model and the current firmware image. The update
// job owns one; one thread at a time uses it.
class FirmwareCatalogue
{
public:
    FirmwareCatalogue() = default;

    // Loads a stored firmware file whose name follows the name rule and
    // verifies it against the digest and version of its name.
    FirmwareLoadResult loadFromFile(const juce::File& file);

    // Checks `image` against an entry: digest, header, size, page records and
    // trailer. Every failure empties `image`.
    FirmwareLoadResult verifyImage(const FirmwareListEntry& entry);

    // The version in the image's header; the invalid version without an image.
    FirmwareVersion imageVersion() const;

    // The page numbers from 4 below the erase limit (32, or 48 for images newer
    // than 4.0) that the last verified image does not program, ascending.
    juce::Array<std::int32_t> pagesToErase() const;

    juce::Array<FirmwareListEntry> entries;
    juce::MemoryBlock image;
    std::int32_t nextPageIndex = 0;
    std::int32_t pageCount = 0;
    DeviceType deviceType = DeviceType::invalid;
    juce::Array<std::int32_t> pageNumbers;

private:
    FirmwareLoadResult refuseImage(FirmwareLoadResult result);
};
} // namespace Varnel
