#pragma once

#include "model/DeviceType.h"
#include "model/FirmwareFileFormat.h"
#include "model/FirmwareListEntry.h"
#include "model/FirmwareLoadResult.h"
#include "model/ServerEndpoints.h"

#include <cstdint>
#include <functional>

namespace Varnel
{
// The firmware list of one model and the current firmware image. The update
// job owns one; one thread at a time uses it.
class FirmwareCatalogue
{
public:
    using ProgressCallback = std::function<void(double)>;

    // serverBase is the firmware server's base address (absolute, ending with
    // "/") from which lists and files are downloaded.
    explicit FirmwareCatalogue(juce::String serverBase = defaultServerEndpoints().firmwareServerBase);

    // Requests the firmware list of a model and reads it into `entries`.
    // Returns the empty text on success, else the sentence for the user. A
    // failed request leaves `entries` empty.
    juce::String downloadList(DeviceType type);

    // The checks of downloadList on a list body that arrived from url, for
    // the model in `deviceType`: the empty text when the body is a valid,
    // non-empty list, now in `entries`; else the sentence for the user, with
    // `entries` empty.
    juce::String readListBody(const juce::String& body, const juce::String& url);

    // Reads the items that follow the list marker into `entries`, newest
    // first. False at the first bad item; entries read before it stay.
    bool parseList(const juce::String& items);

    void clearEntries();

    // Inserts an entry at its place, newest first; an entry with the same
    // version as another is placed next to it.
    void addEntry(const FirmwareListEntry& entry);

    // The version texts of the entries, in list order.
    juce::StringArray versionTexts() const;

    // Downloads the listed firmware with this exact version text into `image`
    // and verifies it. With a callback and a length of at least 100 bytes
    // announced, it reports 99 steps of 1/100 and then 1.0; otherwise none.
    FirmwareLoadResult downloadFirmware(const juce::String& versionText, const ProgressCallback& onProgress = {});

    const juce::String& serverBase() const { return firmwareServerBase; }

    // Loads a stored firmware file whose name follows the name rule and
    // verifies it against the digest and version of its name.
    FirmwareLoadResult loadFromFile(const juce::File& file);

    // Reads the rest of a firmware image, after the bytes already in `image`,
    // and verifies the whole against an entry. At most one byte more than the
    // largest valid file is held; of a larger image only the header and the
    // digest are taken, which decide its result as verifyImage would. An
    // image longer than maxBytes (-1: no limit) is invalid.
    FirmwareLoadResult verifyStreamedImage(juce::InputStream& rest, const FirmwareListEntry& entry,
                                           std::int64_t maxBytes = -1);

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
    // The most of an image ever held in memory: one byte more than a valid
    // file can have tells an oversized image apart.
    static constexpr std::int64_t heldImageLimit =
        static_cast<std::int64_t>(FirmwareFileFormat::largestValidFileSize) + 1;

    FirmwareLoadResult refuseImage(FirmwareLoadResult result);
    FirmwareListEntry listedEntry(const juce::String& versionText) const;
    void readFirmwareBody(juce::InputStream& body, const ProgressCallback& onProgress);
    void appendFromBody(juce::InputStream& body, std::int64_t maxBytes);

    juce::String firmwareServerBase;
};
} // namespace Varnel
