/*
 * Reads a firmware file named on the command line, reports its header, pages and digest, and
 * checks its structure the same way the update tool does. The file is read into a catalogue's
 * image, up to one byte more than the largest valid file. `readHeader` decodes the fixed header
 * fields without judging them. The catalogue's streamed check is then run against an entry built
 * from the file's own digest and version. The page, erase and flag lists are filled only when that
 * check passes, and are printed either as one JSON object or as aligned text. The exit status is
 * success only for a valid structure.
 */
#include "Commands.h"

#include <model/ByteOrder.h>
#include <model/FirmwareCatalogue.h>
#include <model/FirmwareFileFormat.h>
#include <pack/FirmwarePacker.h>

#include <juce_cryptography/juce_cryptography.h>

#include <filesystem>
#include <iostream>

namespace Varnel::FwTool
{
namespace
{
namespace Format = FirmwareFileFormat;

// Header values exactly as stored in the file, none of them checked, so a damaged file can still
// be shown.
struct HeaderFields
{
    juce::String magic;
    std::uint16_t formatVersion = 0;
    std::uint32_t pageCount = 0;
    std::uint16_t modelCode = 0;
    std::uint16_t versionNumber = 0;
    juce::String iv;
};

// The caller must make sure the image holds at least `headerSize` bytes, because every field is
// read at a fixed offset with no bounds check.
HeaderFields readHeader(const juce::MemoryBlock& image)
{
    const std::span<const std::uint8_t> bytes{ static_cast<const std::uint8_t*>(image.getData()), image.getSize() };
    HeaderFields header;
    // The magic is taken as at most six UTF-8 characters from the start of the image.
    header.magic = juce::String(juce::CharPointer_UTF8(static_cast<const char*>(image.getData())), 6);
    header.formatVersion = readLittleEndian16(bytes.subspan(Format::formatVersionOffset));
    header.pageCount = readLittleEndian32(bytes.subspan(Format::pageCountOffset));
    header.modelCode = readLittleEndian16(bytes.subspan(Format::modelOffset));
    header.versionNumber = readLittleEndian16(bytes.subspan(Format::versionOffset));
    // A group size of 0 writes the IV as one unbroken run of hex digits, with no spaces between
    // bytes.
    header.iv = juce::String::toHexString(bytes.data() + Format::ivOffset, Format::ivSize, 0);
    return header;
}

// Wraps the numbers in a `var` array so the JSON output shows a list, which is `[]` when there are
// none.
juce::var numbersToVar(const juce::Array<std::int32_t>& numbers)
{
    juce::Array<juce::var> values;
    for (const auto n : numbers)
        values.add(n);
    return values;
}

// The pages whose record carries the bootloader's flag (bit 31 of the page
// word), in file order; the image's structure must already be known valid.
juce::Array<std::int32_t> flaggedPages(const juce::MemoryBlock& image, int recordCount)
{
    const std::span<const std::uint8_t> bytes{ static_cast<const std::uint8_t*>(image.getData()), image.getSize() };
    juce::Array<std::int32_t> flagged;
    for (std::size_t record = 0; record < static_cast<std::size_t>(recordCount); ++record)
    {
        // Record `n` starts at `headerSize + n * recordSize`, and its page word lies
        // `recordPageWordOffset` bytes into it.
        const auto pageWord = readLittleEndian32(
            bytes.subspan(Format::headerSize + record * Format::recordSize + Format::recordPageWordOffset));
        // The flag bit is cleared before the page is reported, so these numbers match the entries
        // in the pages list.
        if ((pageWord & Format::pageFlagBit) != 0)
            flagged.add(static_cast<std::int32_t>(pageWord & ~Format::pageFlagBit));
    }
    return flagged;
}

// For the text output, `{4, 5, 9}` becomes "4 5 9", and an empty list prints as "(none)".
juce::String numbersToText(const juce::Array<std::int32_t>& numbers)
{
    juce::StringArray texts;
    for (const auto n : numbers)
        texts.add(juce::String(n));
    return texts.isEmpty() ? juce::String("(none)") : texts.joinIntoString(" ");
}
} // namespace

int runInspect(const std::string& path, bool asJson)
{
    const auto file = fileFromArgument(argumentText(path));
    juce::FileInputStream stream(file);
    // `existsAsFile` refuses a folder even if a stream could be opened on it.
    if (!file.existsAsFile() || stream.failedToOpen())
    {
        printError("cannot read '" + file.getFullPathName() + "' (missing or unreadable)");
        return exitRefused;
    }

    // The file is read as the update tool reads it, holding no more of it
    // than a valid file can have, so any size gets the tool's result.
    FirmwareCatalogue catalogue;
    // Reading one byte past the largest valid size is enough to tell that a file is oversized,
    // without holding all of it.
    stream.readIntoMemoryBlock(catalogue.image, static_cast<juce::pointer_sized_int>(Format::largestValidFileSize + 1));
    const bool oversized = catalogue.image.getSize() > Format::largestValidFileSize;
    // A device or a pipe has no size and may never end (/dev/zero): only
    // what was read counts, and the digest of a longer one is not known.
    const bool regularFile = std::filesystem::is_regular_file(file.getFullPathName().toStdString());
    // A regular file reports its real size even when it is oversized. Anything else can only
    // report the bytes that were read.
    const auto size = regularFile ? file.getSize() : static_cast<juce::int64>(catalogue.image.getSize());
    // The header fields are read at fixed offsets, so a shorter image is refused here, before
    // `readHeader` is called.
    if (catalogue.image.getSize() < Format::headerSize)
    {
        printError("'" + file.getFileName() + "' is shorter than a firmware header (" + juce::String(size) + " bytes)");
        return exitRefused;
    }

    const auto header = readHeader(catalogue.image);
    // The digest is left empty for an oversized device or pipe, because its full content was never
    // read.
    juce::String digest;
    if (!oversized)
        digest = juce::SHA256(catalogue.image.getData(), catalogue.image.getSize()).toHexString();
    else if (regularFile)
        digest = juce::SHA256(file).toHexString();

    // Check the structure against the file's own digest and header, so the
    // pages are listed whatever the file is called.
    catalogue.deviceType = normalisedDeviceType(header.modelCode);
    // The file's own digest and version stand in for a catalogue entry, so the check tests only
    // the file's structure.
    FirmwareListEntry selfEntry;
    selfEntry.sha256 = digest;
    selfEntry.version.setFromNumber(header.versionNumber);
    // An oversized input that is not a regular file is called invalid without running the check,
    // since its length is unknown.
    const auto structure = oversized && !regularFile ? FirmwareLoadResult::invalidContent
                                                     : catalogue.verifyStreamedImage(stream, selfEntry);
    const bool structureValid = structure == FirmwareLoadResult::ok;

    FirmwareVersion version;
    version.setFromNumber(header.versionNumber);
    const auto pages = structureValid ? catalogue.pageNumbers : juce::Array<std::int32_t>();
    const auto erase = structureValid ? catalogue.pagesToErase() : juce::Array<std::int32_t>();
    // The number of verified pages is used as the record count, so only records that the check has
    // accepted are read.
    const auto flagged = structureValid ? flaggedPages(catalogue.image, pages.size()) : juce::Array<std::int32_t>();

    if (asJson)
    {
        // Ownership passes to the `var` on release. The `var` reference-counts the object and
        // frees it after printing.
        auto object = std::make_unique<juce::DynamicObject>();
        object->setProperty("file", file.getFileName());
        object->setProperty("size", size);
        object->setProperty("model", deviceTypeId(normalisedDeviceType(header.modelCode)));
        object->setProperty("modelCode", header.modelCode);
        object->setProperty("version", version.text);
        object->setProperty("versionNumber", header.versionNumber);
        object->setProperty("formatVersion", header.formatVersion);
        // The count is widened to `int64` so a 32-bit count above the `int` range keeps its value
        // in the JSON.
        object->setProperty("pageCount", static_cast<juce::int64>(header.pageCount));
        object->setProperty("iv", header.iv);
        object->setProperty("pages", numbersToVar(pages));
        object->setProperty("pagesToErase", numbersToVar(erase));
        object->setProperty("flaggedPages", numbersToVar(flagged));
        object->setProperty("sha256", digest);
        object->setProperty("structure", firmwareLoadResultName(structure));
        std::cout << juce::JSON::toString(juce::var(object.release()), true) << std::endl;
    }
    else
    {
        // For an oversized device or pipe, `size` is only the number of bytes read, so the text
        // says "more than".
        std::cout << "file:           " << file.getFileName() << " (" << (oversized && !regularFile ? "more than " : "")
                  << size << " bytes)\n"
                  << "magic:          " << header.magic << "\n"
                  << "format version: 0x" << juce::String::toHexString(header.formatVersion).paddedLeft('0', 4) << "\n"
                  << "model:          " << deviceTypeName(normalisedDeviceType(header.modelCode)) << " ("
                  << header.modelCode << ")\n"
                  << "version:        " << version.text << " (0x"
                  << juce::String::toHexString(header.versionNumber).paddedLeft('0', 4) << ")\n"
                  << "page count:     " << header.pageCount << "\n"
                  << "iv:             " << header.iv << "\n"
                  << "pages:          " << numbersToText(pages) << "\n"
                  << "pages to erase: " << numbersToText(erase) << "\n"
                  << "flagged pages:  " << numbersToText(flagged) << "\n"
                  << "sha256:         " << (digest.isEmpty() ? juce::String("(unknown)") : digest) << "\n"
                  << "structure:      " << firmwareLoadResultName(structure) << std::endl;
    }
    // An unreadable or damaged file is still described above, but the exit status still reports it
    // as refused.
    return structureValid ? exitSuccess : exitRefused;
}
} // namespace Varnel::FwTool
