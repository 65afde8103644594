#include "Commands.h"

#include <model/FirmwareFileName.h>
#include <pack/FirmwarePacker.h>

#include <iostream>
#include <set>

namespace Varnel::FwTool
{
namespace
{
namespace Format = FirmwareFileFormat;

// The text must be exactly two hex digits per IV byte. Each pair becomes one byte, for example
// "0a" becomes 10. On failure `iv` is left untouched.
bool parseIv(const std::string& text, std::array<std::uint8_t, Format::ivSize>& iv)
{
    const juce::String hex(text);
    if (hex.length() != 2 * static_cast<int>(Format::ivSize) || !hex.containsOnly("0123456789abcdefABCDEF"))
        return false;
    for (std::size_t i = 0; i < iv.size(); ++i)
        iv[i] = static_cast<std::uint8_t>(
            hex.substring(static_cast<int>(2 * i), static_cast<int>(2 * i + 2)).getHexValue32());
    return true;
}

// Takes `int64` so an over-long number is range-checked without being truncated first.
bool isPageNumber(std::int64_t page)
{
    return page >= Format::firstPage && page <= Format::lastPage;
}

// Reads at most one byte more than `limit`, so a file of any size, or a
// device that never ends (/dev/zero), is refused as too large without being
// held; a content longer than `limit` means the file is too large.
bool readContent(const juce::File& file, std::size_t limit, juce::MemoryBlock& content)
{
    juce::FileInputStream stream(file);
    if (!file.existsAsFile() || stream.failedToOpen())
    {
        printError("cannot read '" + file.getFullPathName() + "'");
        return false;
    }
    // Reading `limit + 1` bytes lets the caller detect "too large" simply as `content.getSize() >
    // limit`.
    stream.readIntoMemoryBlock(content, static_cast<juce::pointer_sized_int>(limit + 1));
    return true;
}

// Performs no bounds check; the caller keeps `offset + size` within the block.
std::span<const std::uint8_t> spanOf(const juce::MemoryBlock& block, std::size_t offset, std::size_t size)
{
    return { static_cast<const std::uint8_t*>(block.getData()) + offset, size };
}

// Splits each item at its first colon, so "5:C:\\pages\\a.bin" gives page 5 and the path
// "C:\\pages\\a.bin". Stops at the first bad item.
bool addPageFiles(const std::vector<std::string>& pageFiles, std::vector<FirmwarePage>& pages)
{
    for (const auto& item : pageFiles)
    {
        const auto pageItem = argumentText(item);
        const auto pageText = pageItem.upToFirstOccurrenceOf(":", false, false).trim();
        const auto path = pageItem.fromFirstOccurrenceOf(":", false, false);
        // The range is checked on the 64-bit value, so "99999999999" is refused instead of
        // wrapping round. After that the plain `getIntValue` is exact.
        if (!pageItem.containsChar(':') || pageText.isEmpty() || !pageText.containsOnly("0123456789")
            || !isPageNumber(pageText.getLargeIntValue()) || path.isEmpty())
        {
            printError("invalid page '" + pageItem + "': expected <page>:<file> with a page from 4 to 127");
            return false;
        }

        juce::MemoryBlock content;
        if (!readContent(fileFromArgument(path), Format::pageDataSize, content))
            return false;
        if (content.getSize() > Format::pageDataSize)
        {
            printError("page file '" + path + "' is larger than 1024 bytes");
            return false;
        }
        pages.push_back(makeFirmwarePage(static_cast<std::uint32_t>(pageText.getIntValue()),
                                         spanOf(content, 0, content.getSize())));
    }
    return true;
}

// Fills consecutive pages from `firstPage` onwards with the raw binary, and refuses content that
// would run past the last page.
bool addRawPages(const std::string& rawFile, int firstPage, std::vector<FirmwarePage>& pages)
{
    if (!isPageNumber(firstPage))
    {
        printError("invalid --first-page " + juce::String(firstPage) + ": expected a page from 4 to 127");
        return false;
    }
    // `room` is the total data space of pages `firstPage` to `lastPage`.
    const auto room = static_cast<std::size_t>(Format::lastPage - firstPage + 1) * Format::pageDataSize;
    const auto file = fileFromArgument(argumentText(rawFile));
    juce::MemoryBlock content;
    if (!readContent(file, room, content))
        return false;
    if (content.isEmpty())
    {
        printError("raw binary '" + file.getFullPathName() + "' is empty");
        return false;
    }
    if (content.getSize() > room)
    {
        // A device or pipe has no size to tell.
        const auto size = std::max<juce::int64>(file.getSize(), static_cast<juce::int64>(content.getSize()));
        // A device or pipe reports a size of 0, so the message says "more than" the room instead
        // of giving a size.
        printError("raw binary of " + (file.getSize() > 0 ? juce::String(size) : "more than " + juce::String(room))
                   + " bytes does not fit pages " + juce::String(firstPage) + " to 127");
        return false;
    }

    // Rounds up so a partial tail gets its own page. With 1024-byte pages, 2500 bytes from page 4
    // fills pages 4, 5 and 6, and page 6 holds the remaining 452 bytes.
    const std::size_t pageTotal = (content.getSize() + Format::pageDataSize - 1) / Format::pageDataSize;
    for (std::size_t i = 0; i < pageTotal; ++i)
    {
        const auto offset = i * Format::pageDataSize;
        const auto size = std::min(Format::pageDataSize, content.getSize() - offset);
        pages.push_back(makeFirmwarePage(static_cast<std::uint32_t>(firstPage) + static_cast<std::uint32_t>(i),
                                         spanOf(content, offset, size)));
    }
    return true;
}

// Pages are matched by number with the flag bit ignored, so naming the same page twice only sets
// the bit again.
bool applyFlags(const std::vector<int>& flaggedPages, std::vector<FirmwarePage>& pages)
{
    for (const int flagged : flaggedPages)
    {
        auto page = std::find_if(pages.begin(), pages.end(),
                                 [flagged](const FirmwarePage& p)
                                 { return static_cast<int>(p.pageWord & ~Format::pageFlagBit) == flagged; });
        if (page == pages.end())
        {
            printError("--flag " + juce::String(flagged) + " names no packed page");
            return false;
        }
        page->pageWord |= Format::pageFlagBit;
    }
    return true;
}

// Page files and the raw binary may claim the same page. The first repeated number is reported.
bool pagesAreDistinct(const std::vector<FirmwarePage>& pages)
{
    std::set<std::uint32_t> seen;
    for (const auto& page : pages)
        if (!seen.insert(page.pageWord & ~Format::pageFlagBit).second)
        {
            printError("page " + juce::String(page.pageWord & ~Format::pageFlagBit) + " is given twice");
            return false;
        }
    return true;
}
} // namespace

int runPack(const PackOptions& options)
{
    FirmwareImageContent content;
    content.model = deviceTypeFromText(juce::String(options.model));
    if (content.model == DeviceType::invalid)
    {
        printError("unknown model '" + juce::String(options.model) + "': use pendulo or tocca2");
        return exitUsage;
    }

    FirmwareVersion version;
    if (!version.setFromText(juce::String(options.version)))
    {
        printError("invalid version '" + juce::String(options.version) + "': use major.minor[-beta|-alpha]");
        return exitUsage;
    }
    content.versionNumber = version.number;

    // An empty `--iv` leaves `content.iv` as it was constructed.
    if (!options.iv.empty() && !parseIv(options.iv, content.iv))
    {
        printError("invalid --iv: expected 32 hex digits");
        return exitUsage;
    }

    // The checks short-circuit in this order, and only the first failure prints its error.
    // Duplicates are refused before flags are set, so `applyFlags` finds exactly one page for each
    // number.
    if (!addPageFiles(options.pageFiles, content.pages)
        || (!options.rawFile.empty() && !addRawPages(options.rawFile, options.firstPage, content.pages))
        || !pagesAreDistinct(content.pages) || !applyFlags(options.flaggedPages, content.pages))
        return exitUsage;

    const auto folder = fileFromArgument(argumentText(options.outDir));
    if (!folder.isDirectory() && !folder.createDirectory())
    {
        printError("cannot create folder '" + folder.getFullPathName() + "'");
        return exitRefused;
    }

    // Success is judged by whether the returned file exists afterwards.
    const auto file = writeFirmwareFile(packFirmwareImage(content), content.model, version, folder);
    if (!file.existsAsFile())
    {
        printError("cannot write the firmware file into '" + folder.getFullPathName() + "'");
        return exitRefused;
    }
    // Only the path goes to standard output, so a script can capture it.
    std::cout << file.getFullPathName() << std::endl;
    return exitSuccess;
}

// Every error line starts with the program name.
void printError(const juce::String& message)
{
    std::cerr << "varnel-fwtool: " << message << std::endl;
}
} // namespace Varnel::FwTool
