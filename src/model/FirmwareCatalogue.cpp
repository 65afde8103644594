/*
 * Loads firmware images from files or streams into image and checks them: the name rule, a
 * held-size limit, the SHA-256 digest against the list entry, the header, per-page CRCs, and a
 * trailer CRC. loadFromFile reads up to heldImageLimit bytes and hands the stream to
 * verifyStreamedImage, which either runs verifyImage on the held bytes or passes an oversized
 * image to verifyOversizedImage. After a successful check, image and pageNumbers describe the
 * image for imageVersion and pagesToErase. Every refusal empties image.
 */
#include "model/FirmwareCatalogue.h"

#include "model/ByteOrder.h"
#include "model/Crc32Words.h"
#include "model/FirmwareFileFormat.h"
#include "model/FirmwareFileName.h"
#include "model/OversizedImage.h"
#include "model/WellFormedText.h"

#include <juce_cryptography/juce_cryptography.h>

#include <algorithm>
#include <span>
#include <utility>

namespace Varnel
{
namespace Format = FirmwareFileFormat;

namespace
{
std::span<const std::uint8_t> bytesOf(const juce::MemoryBlock& block)
{
    return { static_cast<const std::uint8_t*>(block.getData()), block.getSize() };
}

juce::String sha256Hex(std::span<const std::uint8_t> bytes)
{
    return juce::SHA256(bytes.data(), bytes.size()).toHexString();
}
} // namespace

FirmwareCatalogue::FirmwareCatalogue(juce::String serverBase)
    : firmwareServerBase(std::move(serverBase))
{
}

FirmwareLoadResult FirmwareCatalogue::refuseImage(FirmwareLoadResult result)
{
    image.reset();
    return result;
}

FirmwareLoadResult FirmwareCatalogue::loadFromFile(const juce::File& file)
{
    // Emptied first, so an image from an earlier load never survives one of the early returns
    // below.
    image.reset();
    if (!file.existsAsFile())
        return FirmwareLoadResult::fileMissing;
    if (!isWellFormedText(file.getFullPathName()))
        return FirmwareLoadResult::invalidName;

    FirmwareFileNameParts parts;
    const bool nameValid = parseFirmwareNameStem(file.getFileNameWithoutExtension(), parts);
    if (parts.model == DeviceType::invalid)
        return FirmwareLoadResult::invalidName;

    // Set as soon as the name gives a model, even when the rest of the name is rejected.
    // verifyImage later compares the header's model with it.
    deviceType = parts.model;
    if (!nameValid)
        return FirmwareLoadResult::invalidName;

    juce::FileInputStream stream(file);
    // Reads at most heldImageLimit bytes. Reading zero bytes is treated like a missing file.
    if (stream.failedToOpen() || stream.readIntoMemoryBlock(image, heldImageLimit) == 0)
        return refuseImage(FirmwareLoadResult::fileMissing);

    return verifyStreamedImage(stream, parts.entry);
}

FirmwareLoadResult FirmwareCatalogue::verifyStreamedImage(juce::InputStream& rest, const FirmwareListEntry& entry,
                                                          std::int64_t maxBytes)
{
    // room is how much more fits under heldImageLimit. When the caller has already filled image to
    // the limit, it is zero or less and nothing more is read.
    const auto room = heldImageLimit - static_cast<std::int64_t>(image.getSize());
    if (room > 0)
        rest.readIntoMemoryBlock(image, static_cast<juce::pointer_sized_int>(room));
    // Holding one byte more than largestValidFileSize marks the image as oversized. The rest of
    // the stream is then judged by verifyOversizedImage, and image is emptied whatever it returns.
    if (image.getSize() <= Format::largestValidFileSize)
        return verifyImage(entry);
    return refuseImage(verifyOversizedImage(image, rest, entry.sha256, maxBytes));
}

FirmwareLoadResult FirmwareCatalogue::verifyImage(const FirmwareListEntry& entry)
{
    const auto bytes = bytesOf(image);
    if (bytes.size() < Format::headerSize)
        return refuseImage(FirmwareLoadResult::invalidContent);

    if (sha256Hex(bytes) != entry.sha256)
        return refuseImage(FirmwareLoadResult::invalidContent);

    if (const auto format = checkHeaderFormat(bytes); format != FirmwareLoadResult::ok)
        return refuseImage(format);

    const std::uint32_t headerPageCount = readLittleEndian32(bytes.subspan(Format::pageCountOffset));
    pageCount = static_cast<std::int32_t>(headerPageCount);

    const auto headerModel = normalisedDeviceType(readLittleEndian16(bytes.subspan(Format::modelOffset)));
    const auto headerVersion = readLittleEndian16(bytes.subspan(Format::versionOffset));
    // The size must equal what the header's page count gives, because the loop below takes its
    // record positions from that count.
    if (bytes.size() != Format::fileSizeFor(headerPageCount) || headerVersion != entry.version.number
        || headerModel != normalisedDeviceType(deviceType))
        return refuseImage(FirmwareLoadResult::invalidContent);

    pageNumbers.clearQuick();
    // The trailer CRC runs over the header words and then over each page's stored CRC in record
    // order, not over the page data itself.
    std::uint32_t trailerCrc = crc32WordsOfBytes(bytes.first(Format::headerSize));

    for (std::uint32_t index = 0; index < headerPageCount; ++index)
    {
        const auto record = bytes.subspan(Format::headerSize + Format::recordSize * index, Format::recordSize);
        // The flag bit is masked off before the range and duplicate checks. A page listed once
        // with the flag and once without it therefore counts as a duplicate.
        const auto pageNumber = static_cast<std::int32_t>(readLittleEndian32(record) & ~Format::pageFlagBit);
        const auto storedCrc = readLittleEndian32(record.subspan(Format::recordCrcOffset));
        const auto dataCrc = crc32WordsOfBytes(record.subspan(Format::recordDataOffset, Format::pageDataSize));

        if (pageNumber < Format::firstPage || pageNumber > Format::lastPage || pageNumbers.contains(pageNumber)
            || dataCrc != storedCrc)
            return refuseImage(FirmwareLoadResult::invalidContent);

        pageNumbers.add(pageNumber);
        trailerCrc = crc32WordsUpdate(trailerCrc, storedCrc);
    }

    if (trailerCrc != readLittleEndian32(bytes.last(Format::trailerSize)))
        return refuseImage(FirmwareLoadResult::invalidContent);

    return FirmwareLoadResult::ok;
}

FirmwareVersion FirmwareCatalogue::imageVersion() const
{
    FirmwareVersion version;
    const auto bytes = bytesOf(image);
    if (bytes.size() >= Format::versionOffset + 2)
        version.setFromNumber(readLittleEndian16(bytes.subspan(Format::versionOffset)));
    return version;
}

juce::Array<std::int32_t> FirmwareCatalogue::pagesToErase() const
{
    FirmwareVersion lastSmallLayout;
    lastSmallLayout.setFromText("4.0");
    // For example, version 4.1 gives a limit of 48. Version 4.0 is not newer than itself, so it
    // gives 32, and so does an image without a version.
    const std::int32_t limit = imageVersion().isNewerThan(lastSmallLayout) ? 48 : 32;

    juce::Array<std::int32_t> pages;
    // pageNumbers holds the pages of the last image that verified. Every page from firstPage up to
    // the limit that it lacks is added in ascending order.
    for (std::int32_t page = Format::firstPage; page < limit; ++page)
        if (!pageNumbers.contains(page))
            pages.add(page);
    return pages;
}
} // namespace Varnel
