// Online updates end to end: the list and image come from the local server
// over HTTP, the device is programmed through libusb on the emulated bus, and
// the server receives the usage record.
#include "EngineFixture.h"

#include "support/JobThread.h"

#include "midi/SysExProtocol.h"
#include "usb/UsbProtocol.h"

#include <algorithm>

using namespace Varnel;
using namespace Varnel::Testing;

namespace
{
constexpr int eraseLimitOfNewImages = 48;

class OnlineUpdate : public EngineFixture
{
protected:
    // The device runs the offered 4.3 in its firmware, the server holds the
    // record of the update from fromVersion, and no USB link is held.
    void expectUpdatedTo43(const Sim::SimulatedDevice& device, const Sim::FlashMemory& before,
                           const juce::String& fromVersion)
    {
        EXPECT_TRUE(engine->succeeded) << engine->errorMessage;
        EXPECT_EQ(engine->outcomeMessage(), "");
        EXPECT_EQ(engine->deviceVersion, FirmwareVersion::textToNumber("4.3"));
        EXPECT_EQ(device.mode(), Sim::DeviceMode::firmware);
        EXPECT_EQ(device.recordedVersion(), FirmwareVersion::textToNumber("4.3"));
        EXPECT_TRUE(flashHoldsImage(device.flash(), before, offeredImage(device.settings().model, "4.3"),
                                    eraseLimitOfNewImages));

        const auto rows = server().statisticsRows();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].values[0], juce::String(deviceTypeCode(device.settings().model)));
        EXPECT_EQ(rows[0].values[1], deviceTypeName(device.settings().model));
        EXPECT_EQ(rows[0].values[2], fromVersion);
        EXPECT_EQ(rows[0].values[3], "4.3");

        EXPECT_FALSE(engine->bootloaderLink->hasHandle());
        EXPECT_FALSE(engine->vendorLink->hasHandle());
        EXPECT_EQ(host.progressValues().back(), 1.0);
    }
};
} // namespace

TEST(OnlineUpdateOfTheDemoRepository, FromUsbMidiToTheOfferedVersion)
{
    Sim::SimulatedWorld world;
    ASSERT_TRUE(world.isReady()) << world.error();
    Sim::DeviceSettings settings;
    settings.model = DeviceType::tocca2;
    const auto device = world.addDevice(settings);

    EngineTestHost host;
    const auto midi = world.makeMidiBackend();
    UpdateEngine engine(host, *midi, world.endpoints());
    Varnel::Test::runMessageLoopUntil([] { return false; }, 250);

    const auto detected = engine.detect();
    ASSERT_EQ(detected.deviceType, DeviceType::tocca2);
    ASSERT_TRUE(engine.checkSession()) << engine.errorMessage;
    ASSERT_TRUE(engine.fetchFirmwareList()) << engine.errorMessage;
    engine.closeUsbLinks();
    ASSERT_EQ(engine.versionTexts()[0], "4.3");

    engine.prepareUpdateToVersion("4.3");
    ASSERT_TRUE(runOnJobThread([&] { engine.run(); }));
    EXPECT_TRUE(engine.succeeded) << engine.errorMessage;
    EXPECT_EQ(device->recordedVersion(), FirmwareVersion::textToNumber("4.3"));
    EXPECT_EQ(host.statusMessages().joinIntoString(" | "),
              "Connecting to download service... | Downloading firmware 4.3... | Verifying firmware 4.3... | "
              "Updating device firmware to 4.3... | Waiting for device to restart...");
    ASSERT_EQ(world.server().statisticsRows().size(), 1u);
}

TEST_F(OnlineUpdate, FromADeviceReachedOverUsbMidi)
{
    const auto device = addDevice();
    makeEngine();
    checkForUpdates();
    ASSERT_EQ(engine->connectionKind, ConnectionKind::usbMidi);
    const auto before = device->flash();
    // A successful run hands over an empty message, whatever failed before.
    engine->errorMessage = "An earlier failure";

    runUpdateToVersion("4.3");

    expectUpdatedTo43(*device, before, "4.2");
    EXPECT_EQ(requestCount(*device, Sim::Channel::midi, SysExProtocol::restartToBootloaderCommand), 1);
    EXPECT_EQ(host.statusMessages().joinIntoString(" | "),
              "Connecting to download service... | Downloading firmware 4.3... | Verifying firmware 4.3... | "
              "Updating device firmware to 4.3... | Waiting for device to restart...");
}

TEST_F(OnlineUpdate, FromADeviceReachedOverItsVendorInterface)
{
    auto settings = toccaOverMidi();
    settings.vendorInterface = true;
    const auto device = addDevice(settings);
    makeEngine();
    checkForUpdates();
    ASSERT_EQ(engine->connectionKind, ConnectionKind::vendorInterface);
    const auto before = device->flash();

    runUpdateToVersion("4.3");

    expectUpdatedTo43(*device, before, "4.2");
    EXPECT_EQ(requestCount(*device, Sim::Channel::vendor, UsbProtocol::vendorEnterBootloader), 1);
    // The device is asked over USB only: no SysEx restart request.
    EXPECT_EQ(requestCount(*device, Sim::Channel::midi, SysExProtocol::restartToBootloaderCommand), 0);
}

// A device that waits in its bootloader with a complete firmware (a power
// loss at the end of an earlier update, say) is sent back to its firmware by
// the check; the update then takes the usual way.
TEST_F(OnlineUpdate, ADeviceWaitingInItsBootloaderWithItsFirmwareIsStartedFirst)
{
    auto settings = toccaOverMidi();
    settings.startMode = Sim::DeviceMode::bootloader;
    const auto device = addDevice(settings);
    makeEngine();
    checkForUpdates();
    ASSERT_EQ(engine->connectionKind, ConnectionKind::usbMidi);
    EXPECT_EQ(device->mode(), Sim::DeviceMode::firmware);
    EXPECT_EQ(requestCount(*device, Sim::Channel::bootloader, UsbProtocol::restartToFirmware), 1);
    const auto before = device->flash();

    runUpdateToVersion("4.3");

    expectUpdatedTo43(*device, before, "4.2");
}

// A device whose earlier programming was cut short has no firmware version
// and only starts its bootloader; an update from there brings it back.
TEST_F(OnlineUpdate, ADeviceLeftWithoutFirmwareIsUpdatedFromItsBootloader)
{
    auto settings = toccaOverMidi();
    settings.firmwareVersion.reset();
    const auto device = addDevice(settings);
    makeEngine();
    checkForUpdates();
    ASSERT_EQ(engine->connectionKind, ConnectionKind::bootloader);
    ASSERT_EQ(engine->deviceVersion, FirmwareVersion::invalidNumber);
    const auto before = device->flash();

    std::size_t progressAtVerification = 0;
    int waitsBeforeProgramming = -1;
    host.onStatus(
        [&](const juce::String& status)
        {
            if (status.startsWith("Verifying"))
                progressAtVerification = host.progressValues().size();
            if (status.startsWith("Updating"))
                waitsBeforeProgramming = host.waitCount();
        });

    runUpdateToVersion("4.3");

    expectUpdatedTo43(*device, before, "Invalid firmware");
    // No restart request and no identification: the requests before the
    // first page are the queries of detection and of the two session checks.
    const auto commands = bootloaderCommands(*device);
    const auto firstChunk = std::find(commands.begin(), commands.end(), UsbProtocol::pageDataChunk);
    ASSERT_NE(firstChunk, commands.end());
    EXPECT_EQ(std::vector<std::uint32_t>(commands.begin(), firstChunk),
              std::vector<std::uint32_t>({ 0x10, 0x11, 0x10, 0x11, 0x10, 0x11 }));
    // Over USB-MIDI only the identification after the restart.
    EXPECT_EQ(requestCount(*device, Sim::Channel::midi), 1);
    EXPECT_EQ(requestCount(*device, Sim::Channel::midi, SysExProtocol::identifyCommand), 1);
    EXPECT_EQ(waitsBeforeProgramming, 0);
    // Entering the bootloader sets 0 and nothing more; the first page follows.
    const auto progress = host.progressValues();
    ASSERT_GT(progress.size(), progressAtVerification + 1);
    EXPECT_EQ(progress[progressAtVerification], 0.0);
    EXPECT_DOUBLE_EQ(progress[progressAtVerification + 1], 0.1 + 0.9 / 5);
}
