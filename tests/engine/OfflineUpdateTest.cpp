// Offline updates from a .fw file named by the file-name rule, packed here
// with the firmware packer.
#include "EngineFixture.h"

#include "midi/SysExProtocol.h"
#include "usb/UsbProtocol.h"

#include <algorithm>

using namespace Varnel;
using namespace Varnel::Testing;

namespace
{
// Ored into a page word to ask for the page to be programmed with bit 31 set, as in 9 | bit31.
constexpr std::uint32_t bit31 = 0x80000000u;

class OfflineUpdate : public EngineFixture
{
protected:
    // The panel's offline path: a detection, then the file.
    void detectDevice()
    {
        // The SysEx link only sees the instrument's MIDI ports after this refresh.
        refreshPorts();
        ASSERT_NE(engine->detect().deviceType, DeviceType::invalid) << engine->errorMessage;
    }

    juce::File packedFile(const FirmwareImageContent& content)
    {
        FirmwareVersion version;
        // The file name takes its version from the packed content, so the name and the image
        // agree.
        version.setFromNumber(content.versionNumber);
        // Written to scratch rather than the repository, so the server never offers this file.
        return writeFirmwareFile(packFirmwareImage(content), content.model, version, scratch.folder());
    }

    static juce::MemoryBlock contentOf(const juce::File& file)
    {
        juce::MemoryBlock bytes;
        file.loadFileAsData(bytes);
        return bytes;
    }

    void expectStatisticsRecord(const juce::String& from, const juce::String& to)
    {
        // Exactly one usage row; columns 2 and 3 hold the versions updated from and to.
        const auto rows = server().statisticsRows();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].values[2], from);
        EXPECT_EQ(rows[0].values[3], to);
    }
};

bool isPageTransfer(std::uint32_t command)
{
    // Any request that carries or commits page data: a data chunk, a CRC check or a page program.
    return (command >= UsbProtocol::pageDataChunk && command <= UsbProtocol::lastPageDataChunk)
           || command == UsbProtocol::checkCrc || command == UsbProtocol::programPage;
}
} // namespace

TEST_F(OfflineUpdate, InstallsAFileNamedByTheRule)
{
    // The default device is a Tocca II at 4.2, so this run is a downgrade.
    const auto device = addDevice();
    makeEngine();
    detectDevice();
    const auto before = device->flash();
    // An image of 4.0 erases only up to page 31: the old pages above stay.
    const auto file = packedFile(imageContent(DeviceType::tocca2, "4.0", { 4, 9 | bit31, 31 }));

    runUpdateFromFile(file);

    EXPECT_TRUE(engine->succeeded) << engine->errorMessage;
    EXPECT_EQ(device->recordedVersion(), FirmwareVersion::textToNumber("4.0"));
    EXPECT_EQ(device->mode(), Sim::DeviceMode::firmware);
    EXPECT_TRUE(flashHoldsImage(device->flash(), before, contentOf(file), 32));
    // There is no download step: the run goes straight from loading the file to verification.
    EXPECT_EQ(host.statusMessages().joinIntoString(" | "),
              "Loading firmware file " + file.getFileName()
                  + "... | Verifying firmware 4.0... | Updating device firmware to 4.0... | Waiting for device to "
                    "restart...");
    expectStatisticsRecord("4.2", "4.0");
}

TEST_F(OfflineUpdate, AnImageWithoutPagesErasesTheFirmwareAreaAndRecordsItsVersion)
{
    const auto device = addDevice();
    makeEngine();
    detectDevice();
    const auto before = device->flash();
    const auto file = packedFile(imageContent(DeviceType::tocca2, "4.3", {}));

    runUpdateFromFile(file);

    EXPECT_TRUE(engine->succeeded) << engine->errorMessage;
    EXPECT_EQ(device->recordedVersion(), FirmwareVersion::textToNumber("4.3"));
    // With no pages, every page from 4 to 47 must be erased.
    EXPECT_TRUE(flashHoldsImage(device->flash(), before, contentOf(file), 48));
    const auto commands = bootloaderCommands(*device);
    EXPECT_EQ(std::count_if(commands.begin(), commands.end(), isPageTransfer), 0);
    // 44 is 48 minus 4: one erase for each page of the firmware area.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), UsbProtocol::eraseEmptyPage), 44);
    // Even an empty image records its version, once.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), UsbProtocol::writeFirmwareVersion), 1);
    expectStatisticsRecord("4.2", "4.3");
}

// Every page from 4 to 47 is programmed: nothing is left to erase, and the
// progress goes from 0.85 after the last page straight to 1.0.
TEST_F(OfflineUpdate, AnImageThatFillsTheFirmwareAreaErasesNothing)
{
    const auto device = addDevice();
    makeEngine();
    detectDevice();
    const auto before = device->flash();
    // Pages 4 to 47 inclusive, 44 pages.
    const auto file = packedFile(imageContentWithPageRange(DeviceType::tocca2, "4.3", 4, 47));
    std::size_t programmingStart = 0;
    std::size_t programmingEnd = 0;
    // Stores how many progress values existed when programming began and when the restart wait
    // began, marking that stretch of the progress list.
    host.onStatus(
        [&](const juce::String& status)
        {
            if (status.startsWith("Updating"))
                programmingStart = host.progressValues().size();
            if (status.startsWith("Waiting"))
                programmingEnd = host.progressValues().size();
        });

    runUpdateFromFile(file);

    EXPECT_TRUE(engine->succeeded) << engine->errorMessage;
    EXPECT_TRUE(flashHoldsImage(device->flash(), before, contentOf(file), 48));
    const auto commands = bootloaderCommands(*device);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), UsbProtocol::eraseEmptyPage), 0);
    EXPECT_EQ(engine->catalogue.nextPageIndex, 43);

    // 0 at the start, 0.05 after the IV, 0.1 after the version erase, two
    // equal steps per page, 1.0 at the end.
    const auto progress = host.progressValues();
    // 3 opening values, 2 per page for 44 pages, and 1 for the 1.0 the "Waiting" status brings,
    // which makes 92.
    ASSERT_EQ(programmingEnd - programmingStart, 3u + 2 * 44 + 1);
    const std::vector<double> opening(progress.begin() + static_cast<std::ptrdiff_t>(programmingStart),
                                      progress.begin() + static_cast<std::ptrdiff_t>(programmingStart) + 3);
    EXPECT_EQ(opening, std::vector<double>({ 0.0, 0.05, 0.1 }));
    for (std::size_t step = 1; step <= 2 * 44; ++step)
        EXPECT_DOUBLE_EQ(progress[programmingStart + 2 + step], 0.1 + static_cast<double>(step) * 0.375 / 44);
    // programmingEnd - 2 equals programmingStart + 90, the value after the last page step.
    EXPECT_DOUBLE_EQ(progress[programmingEnd - 2], 0.85);
    EXPECT_EQ(progress[programmingEnd - 1], 1.0);
}

TEST_F(OfflineUpdate, AFileForTheOtherModelLeavesTheDeviceAlone)
{
    const auto device = addDevice();
    makeEngine();
    detectDevice();
    // A Pendulo image offered to the Tocca II.
    const auto file = packedFile(imageContent(DeviceType::pendulo, "4.3", { 4, 5 }));

    runUpdateFromFile(file);

    EXPECT_FALSE(engine->succeeded);
    EXPECT_EQ(engine->outcomeMessage(),
              "The firmware file '" + file.getFileName() + "' is not compatible with the connected device (Tocca II)");
    // The file is rejected before any bootloader or SysEx restart request reaches the device.
    EXPECT_TRUE(bootloaderCommands(*device).empty());
    EXPECT_EQ(requestCount(*device, Sim::Channel::midi, SysExProtocol::restartToBootloaderCommand), 0);
    EXPECT_EQ(device->mode(), Sim::DeviceMode::firmware);
    EXPECT_EQ(device->recordedVersion(), FirmwareVersion::textToNumber("4.2"));
    // A run refused before the restart sends no usage record.
    EXPECT_TRUE(server().statisticsRows().empty());
}

// An old Pendulo reports its version only through the legacy reply, which
// carries no beta flag: after installing a beta it comes back with the
// release number of the same major and minor.
TEST_F(OfflineUpdate, ADeviceBackWithAnotherVersionNumberFails)
{
    Sim::DeviceSettings settings;
    settings.model = DeviceType::pendulo;
    // Only the legacy identify reply is answered, so the version comes back without a beta flag.
    settings.legacyIdentify = Sim::LegacyIdentify::onlyAnswered;
    const auto device = addDevice(settings);
    makeEngine();
    detectDevice();
    const auto file = packedFile(imageContent(DeviceType::pendulo, "4.4-beta", { 4, 5 }));

    runUpdateFromFile(file);

    EXPECT_FALSE(engine->succeeded);
    EXPECT_EQ(engine->outcomeMessage(),
              "Update was successful, but the device did not restart with the correct firmware version");
    EXPECT_EQ(device->recordedVersion(), FirmwareVersion::textToNumber("4.4-beta"));
    // The engine reads back 4.4 while the device recorded 4.4-beta, and the mismatch fails the
    // run.
    EXPECT_EQ(engine->deviceVersion, FirmwareVersion::textToNumber("4.4"));
    // The record is still posted, since the run got as far as restarting the device.
    expectStatisticsRecord("4.2", "4.4-beta");
}

// The usage record never disturbs an update: with the server gone the device
// is updated all the same.
TEST_F(OfflineUpdate, SucceedsWhenTheStatisticsCannotBePosted)
{
    const auto device = addDevice();
    makeEngine();
    detectDevice();
    const auto file = packedFile(imageContent(DeviceType::tocca2, "4.3", { 4, 5 }));
    // The file needs no download, so only the usage post meets the stopped server.
    server().stop();

    runUpdateFromFile(file);

    EXPECT_TRUE(engine->succeeded) << engine->errorMessage;
    EXPECT_EQ(device->recordedVersion(), FirmwareVersion::textToNumber("4.3"));
}
