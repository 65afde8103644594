/*
 * Builds the shared setup and checks for the engine tests. The constructor writes offered .fw
 * images of both models into a temporary folder, starts a simulated world that serves that folder,
 * and takes the world's MIDI backend. The engine itself is made later by makeEngine, after the
 * devices present at start are added, and the destructor tears down the engine, the MIDI backend
 * and the world in that order. Free helpers read the page records back out of a packed image to
 * compare them with a device's flash, and filter the device's request log by channel and command.
 */
#include "EngineFixture.h"

#include "support/JobThread.h"

#include "model/FirmwareFileFormat.h"
#include "model/FirmwareImageRecords.h"

#include <set>

namespace Varnel::Testing
{
namespace
{
// The low 31 bits of a page word give the page index; bit 31 is a separate flag that the flash
// keeps per page.
constexpr std::uint32_t pageNumberMask = 0x7FFFFFFFu;
constexpr std::uint32_t bit31 = 0x80000000u;

std::uint32_t pageCountOf(const juce::MemoryBlock& image)
{
    // Reads a little-endian 32-bit count at byte offset 8, so bytes 8 to 11 of 03 00 00 00 give 3;
    // the image must hold at least 12 bytes.
    const auto* bytes = static_cast<const std::uint8_t*>(image.getData());
    return static_cast<std::uint32_t>(bytes[8]) | (static_cast<std::uint32_t>(bytes[9]) << 8)
           | (static_cast<std::uint32_t>(bytes[10]) << 16) | (static_cast<std::uint32_t>(bytes[11]) << 24);
}

Sim::WorldOptions worldServing(const juce::File& repository)
{
    // Only the served repository differs from the default options.
    Sim::WorldOptions options;
    options.repository = repository;
    return options;
}
} // namespace

std::vector<std::uint32_t> offeredPageWords(const juce::String& version)
{
    if (version == "4.0")
        return { 4, 5, 6 };
    if (version == "4.2")
        return { 4, 5, 6, 7, 8 };
    // Any other version, here "4.3", gets a gap at page 7, page 6 flagged with bit 31, and page
    // 40, which lies past the 32-page erase limit of 4.0 images.
    return { 4, 5, 6 | bit31, 8, 40 };
}

void writeOfferedRepository(const juce::File& folder)
{
    for (const auto model : { DeviceType::pendulo, DeviceType::tocca2 })
    {
        for (const auto& version : offeredVersions)
        {
            auto content = imageContent(model, version, {});
            // The model code goes into bits 16 and up, so the same page word is filled from a
            // different seed for each model and version.
            const auto seed = content.versionNumber + (static_cast<std::uint32_t>(deviceTypeCode(model)) << 16);
            for (const auto pageWord : offeredPageWords(version))
                content.pages.push_back(makePatternPage(pageWord, seed));
            // offeredFile later expects exactly one file per model and version matching
            // "<id>-<version>-*.fw".
            writeFirmwareFile(packFirmwareImage(content), model, versionFromText(version), folder);
        }
    }
}

Sim::DeviceSettings toccaOverMidi()
{
    Sim::DeviceSettings settings;
    settings.model = DeviceType::tocca2;
    return settings;
}

EngineFixture::EngineFixture()
{
    // The files are in the folder before the world that serves it is created.
    writeOfferedRepository(repositoryFolder.folder());
    world = std::make_unique<Sim::SimulatedWorld>(worldServing(repositoryFolder.folder()));
    midi = world->makeMidiBackend();
}

EngineFixture::~EngineFixture()
{
    // Every libusb user goes before the emulated bus.
    engine.reset();
    // The engine goes first because it was built on the MIDI backend and the world's endpoints;
    // the backend came from the world, so the world goes last.
    midi.reset();
    world.reset();
}

std::shared_ptr<Sim::SimulatedDevice> EngineFixture::addDevice(Sim::DeviceSettings settings,
                                                               Sim::UsbAttachOptions options)
{
    return world->addDevice(std::move(settings), options);
}

void EngineFixture::makeEngine()
{
    // On failure this returns from the helper with the world's error and no engine made.
    ASSERT_TRUE(world->isReady()) << world->error();
    engine = std::make_unique<UpdateEngine>(host, *midi, world->endpoints());
    engine->bootloaderLink->setTransferTimeout(linkTimeout);
    engine->vendorLink->setTransferTimeout(linkTimeout);
}

void EngineFixture::refreshPorts()
{
    engine->sysexLink.refreshDeviceLists();
}

void EngineFixture::checkForUpdates()
{
    refreshPorts();
    // The order mirrors the update check: ports, detection, session check, list download, then the
    // USB links are released.
    const auto detected = engine->detect();
    ASSERT_NE(detected.deviceType, DeviceType::invalid) << engine->errorMessage;
    ASSERT_TRUE(engine->checkSession()) << engine->errorMessage;
    ASSERT_TRUE(engine->fetchFirmwareList()) << engine->errorMessage;
    engine->closeUsbLinks();
    // The list must equal offeredVersions exactly, order included.
    ASSERT_EQ(engine->versionTexts(), offeredVersions);
}

void EngineFixture::runUpdateToVersion(const juce::String& versionText)
{
    engine->prepareUpdateToVersion(versionText);
    runPreparedUpdate();
}

void EngineFixture::runUpdateFromFile(const juce::File& file)
{
    engine->prepareUpdateFromFile(file);
    runPreparedUpdate();
}

void EngineFixture::runPreparedUpdate()
{
    // Waits up to 60000 ms; a false result means the run had not ended by then.
    ASSERT_TRUE(runOnJobThread([this] { engine->run(); }, 60000)) << "the run did not end";
}

juce::File EngineFixture::offeredFile(DeviceType model, const juce::String& version) const
{
    const auto prefix = deviceTypeId(model) + "-" + version + "-";
    const auto files = repositoryFolder.folder().findChildFiles(juce::File::findFiles, false, prefix + "*.fw");
    // With several matches the test fails but still gets the first; with none it gets an empty
    // File, which loads as an empty block.
    if (files.size() != 1)
        ADD_FAILURE() << "no single offered image " << prefix;
    return files.isEmpty() ? juce::File() : files.getFirst();
}

juce::MemoryBlock EngineFixture::offeredImage(DeviceType model, const juce::String& version) const
{
    juce::MemoryBlock image;
    offeredFile(model, version).loadFileAsData(image);
    return image;
}

::testing::AssertionResult flashHoldsImage(const Sim::FlashMemory& flash, const Sim::FlashMemory& before,
                                           const juce::MemoryBlock& image, int eraseLimit)
{
    // Pages the image programs, so the second pass can skip them.
    std::set<int> programmed;
    const auto records = static_cast<int>(pageCountOf(image));
    for (int index = 0; index < records; ++index)
    {
        const auto record = readPageRecord(image, index);
        const auto page = static_cast<int>(record.pageWord & pageNumberMask);
        programmed.insert(page);
        // at() throws if a record names a page beyond the flash.
        const auto& words = flash.pages.at(static_cast<std::size_t>(page));
        // Compares as many words as the flash page holds, so the record's data must be at least
        // that long.
        if (!std::equal(words.begin(), words.end(), record.dataWords.begin()))
            return ::testing::AssertionFailure() << "page " << page << " does not hold the image's data";
        if (flash.bit31Flags.at(static_cast<std::size_t>(page)) != ((record.pageWord & bit31) != 0))
            return ::testing::AssertionFailure() << "page " << page << " was programmed with another bit 31";
    }

    // Pages from 4 below eraseLimit that the image leaves must be erased; pages 0 to 3 and those
    // from eraseLimit up must match the snapshot. With limit 32 and pages 4, 9 and 31, pages 5 to
    // 8 and 10 to 30 must be erased, and page 40 must stay as it was.
    for (int page = 0; page < Sim::FlashMemory::pageCount; ++page)
    {
        if (programmed.count(page) != 0)
            continue;
        const auto index = static_cast<std::size_t>(page);
        const bool unusedFirmwarePage = page >= 4 && page < eraseLimit;
        if (unusedFirmwarePage && !flash.isErased(page))
            return ::testing::AssertionFailure() << "unused page " << page << " was not erased";
        if (!unusedFirmwarePage && flash.pages[index] != before.pages[index])
            return ::testing::AssertionFailure() << "page " << page << " changed although the image leaves it";
    }
    return ::testing::AssertionSuccess();
}

std::vector<std::uint32_t> bootloaderCommands(const Sim::SimulatedDevice& device)
{
    std::vector<std::uint32_t> commands;
    for (const auto& request : device.requestLog())
        if (request.channel == Sim::Channel::bootloader && request.command)
            commands.push_back(*request.command);
    return commands;
}

int requestCount(const Sim::SimulatedDevice& device, Sim::Channel channel, std::optional<std::uint32_t> command)
{
    int count = 0;
    for (const auto& request : device.requestLog())
        if (request.channel == channel && (!command || request.command == command))
            ++count;
    return count;
}
} // namespace Varnel::Testing
