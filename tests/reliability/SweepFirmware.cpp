/*
 * Builds the sweep's firmware repository and checks a simulated flash against it. The constructor
 * writes two firmwares of one model into the temporary folder, then reads each file back through
 * FirmwareCatalogue into a PublishedFirmware holding the version, the IV and one record per page.
 * A failure leaves its reason in problem, which isReady() reports. flashMismatch then compares a
 * flash with one of those firmwares: the IV first, then each page of the image, then the erased
 * state of the rest of the firmware area.
 */
#include "reliability/SweepFirmware.h"

#include "fwserver/DemoRepository.h"

#include <model/FirmwareCatalogue.h>

#include <algorithm>

namespace Varnel::Reliability
{
namespace
{
// Every published version is newer than 4.0, so the firmware area that an
// update programs or erases runs from page 4 to page 47.
constexpr int firmwareAreaEnd = 48;

// Clears the flag bit, so a page word that carries the bit-31 flag still gives the flash page it
// targets.
constexpr std::uint32_t pageNumberOf(std::uint32_t pageWord)
{
    return pageWord & ~FirmwareFileFormat::pageFlagBit;
}
} // namespace

SweepRepository::SweepRepository(DeviceType model, int updatePageCount)
    : deviceModel(model)
{
    const auto firstPage = static_cast<std::uint32_t>(FirmwareFileFormat::firstPage);
    // Both images start at firstPage; 4.2 always spans four pages, and 4.3 ends at firstPage +
    // updatePageCount - 1, so with the default 4 pages the two cover the same span.
    const std::vector<Server::DemoFirmware> firmwares{
        { model, "4.2", firstPage, firstPage + 3 },
        { model, "4.3", firstPage, firstPage + static_cast<std::uint32_t>(updatePageCount) - 1 },
    };
    const auto files = Server::writeDemoRepository(temporary.folder(), firmwares);
    // If any firmware is missing from the written files, nothing is read back, published stays
    // empty and isReady() is false.
    if (files.size() != static_cast<int>(firmwares.size()))
    {
        problem = "could not write the sweep's repository into " + temporary.folder().getFullPathName();
        return;
    }
    for (const auto& file : files)
        readBack(file);
}

void SweepRepository::readBack(const juce::File& file)
{
    // Read through the product's own loader, so the sweep compares the flash
    // with exactly what a verified download holds.
    FirmwareCatalogue catalogue;
    // A file that fails to load is skipped with its reason in problem, while the constructor's
    // loop goes on with the next file.
    if (catalogue.loadFromFile(file) != FirmwareLoadResult::ok)
    {
        problem = "could not read back " + file.getFileName();
        return;
    }
    PublishedFirmware firmware;
    firmware.version = catalogue.imageVersion();
    firmware.iv = readIvWords(catalogue.image);
    // One record per image page, in image order, which flashMismatch walks.
    for (int index = 0; index < catalogue.pageCount; ++index)
        firmware.records.push_back(readPageRecord(catalogue.image, index));
    published.push_back(std::move(firmware));
}

const PublishedFirmware* SweepRepository::find(std::uint16_t versionNumber) const
{
    const auto found =
        std::find_if(published.begin(), published.end(),
                     [&](const PublishedFirmware& firmware) { return firmware.version.number == versionNumber; });
    // The pointer points into published and stays valid only while the repository lives.
    return found != published.end() ? &*found : nullptr;
}

juce::String flashMismatch(const Sim::FlashMemory& flash, const PublishedFirmware& firmware)
{
    if (flash.iv != firmware.iv)
        return "the IV differs from the image's";

    // Marks the pages the image covers, so the later loop asks only the other pages of the area to
    // be erased; std::array::at throws for a page number past the flash.
    std::array<bool, Sim::FlashMemory::pageCount> programmed{};
    for (const auto& record : firmware.records)
    {
        const auto page = static_cast<std::size_t>(pageNumberOf(record.pageWord));
        const bool flag = (record.pageWord & FirmwareFileFormat::pageFlagBit) != 0;
        if (flash.pages.at(page) != record.dataWords)
            return "page " + juce::String(page) + " does not hold the image's data";
        if (flash.bit31Flags.at(page) != flag)
            return "page " + juce::String(page) + " has the wrong bit-31 flag";
        programmed.at(page) = true;
    }
    // Pages below firstPage and from firstPage through 47 that the image covers are not checked
    // here; with a 4-page image, firstPage + 4 to 47 must be erased.
    for (int page = FirmwareFileFormat::firstPage; page < firmwareAreaEnd; ++page)
        if (!programmed.at(static_cast<std::size_t>(page)) && !flash.isErased(page))
            return "page " + juce::String(page) + " should be erased";
    return {};
}
} // namespace Varnel::Reliability
