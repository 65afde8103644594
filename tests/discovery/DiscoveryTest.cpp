// Device detection against instruments on the emulated USB bus and the
// simulated MIDI backend: how the device is reached, what it reports, and the
// refusals the panel builds on (none, several, not answering, old firmware).
#include "DiscoveryFixture.h"

#include "midi/SysExProtocol.h"

#include <optional>
#include <vector>

using namespace Varnel;
using namespace Varnel::Testing;

namespace
{
// The unparameterised tests run on this fixture; its check compares the count of open nodes with
// one taken after makeEngine.
class Discovery : public DiscoveryFixture
{
protected:
    // Nothing is held once detection has found a device.
    void expectUsbLinksReleased(int nodesBefore)
    {
        // Both USB links, bootloader and vendor, must have dropped their handle and their
        // connected flag, and the count of open nodes must be back where it was.
        EXPECT_FALSE(engine->bootloaderLink->hasHandle());
        EXPECT_FALSE(engine->bootloaderLink->connected);
        EXPECT_FALSE(engine->vendorLink->hasHandle());
        EXPECT_FALSE(engine->vendorLink->connected);
        EXPECT_EQ(openDeviceNodes(), nodesBefore);
    }
};

// Counts the requests the device logged on its MIDI channel, which is how a test tells whether
// SysEx was used at all.
int sysExRequests(const Sim::SimulatedDevice& device)
{
    int count = 0;
    for (const auto& request : device.requestLog())
        if (request.channel == Sim::Channel::midi)
            ++count;
    return count;
}
} // namespace

TEST_F(Discovery, NothingAttached)
{
    makeEngine();
    const auto result = detect();
    // With no device every flag stays false: an empty bus is not a communication error.
    EXPECT_EQ(result.deviceType, DeviceType::invalid);
    EXPECT_FALSE(result.firmwareVersion.isValid());
    EXPECT_FALSE(result.inBootloader);
    EXPECT_FALSE(result.hasOldBootloader);
    EXPECT_FALSE(result.hasMultipleDevices);
    EXPECT_FALSE(result.hasCommunicationError);
    EXPECT_EQ(engine->errorMessage, "No device found");
    EXPECT_EQ(engine->connectionKind, ConnectionKind::none);
}

namespace
{
// One row per way of finding a device in its bootloader: whether a firmware version is recorded,
// what detect is told to do with a waiting device, and what should follow.
struct BootloaderCase
{
    const char* name;
    bool firmwareRecorded;
    UpdateEngine::WaitingDevice waitingDevice;
    ConnectionKind found;
    const char* reportedVersion;
    // How many times the device should be sent back to its firmware, which also sets how many
    // extra nodes the emulation keeps open.
    int restarts;
};

// Gives gtest the case name when it prints a failing parameter.
void PrintTo(const BootloaderCase& bootloaderCase, std::ostream* out)
{
    *out << bootloaderCase.name;
}

// WithItsFirmware has 4.3 recorded and startFirmware, so the device restarts once and is found on
// USB-MIDI reporting 4.3. Inspected is the same device with leaveAsFound, so there is no restart
// and it is reported in the bootloader, still at 4.3. WithoutFirmware has no version, so even with
// startFirmware it stays there, with 0 restarts, reporting Invalid firmware.
const BootloaderCase bootloaderCases[] = {
    { "WithItsFirmware", true, UpdateEngine::WaitingDevice::startFirmware, ConnectionKind::usbMidi, "4.3", 1 },
    { "Inspected", true, UpdateEngine::WaitingDevice::leaveAsFound, ConnectionKind::bootloader, "4.3", 0 },
    { "WithoutFirmware", false, UpdateEngine::WaitingDevice::startFirmware, ConnectionKind::bootloader,
      "Invalid firmware", 0 },
};

class DeviceInItsBootloader : public Discovery, public ::testing::WithParamInterface<BootloaderCase>
{
};
} // namespace

// A device in its bootloader is reported there when it holds no complete
// firmware, or when the check only inspects; one that waits there with its
// firmware complete is sent back to it and found in it.
TEST_P(DeviceInItsBootloader, IsReportedThereOrStarted)
{
    auto settings = inBootloader(tocca(FirmwareVersion::textToNumber("4.3")));
    // Clearing the optional version is what makes the device hold no complete firmware.
    if (!GetParam().firmwareRecorded)
        settings.firmwareVersion.reset();
    const auto device = addDevice(settings);
    makeEngine();
    // Taken after makeEngine, so nodes already open at that point are part of the baseline.
    const int nodesBefore = openDeviceNodes();

    // The fixture's detect takes no argument, so its two steps are done here by hand to pass the
    // case's waitingDevice.
    engine->sysexLink.refreshDeviceLists();
    const auto result = engine->detect(GetParam().waitingDevice);

    EXPECT_EQ(engine->connectionKind, GetParam().found);
    // inBootloader is set exactly when the device was left in its bootloader.
    EXPECT_EQ(result.inBootloader, GetParam().found == ConnectionKind::bootloader);
    EXPECT_EQ(result.deviceType, DeviceType::tocca2);
    EXPECT_EQ(result.firmwareVersion.text, GetParam().reportedVersion);
    EXPECT_FALSE(result.hasMultipleDevices);
    EXPECT_FALSE(result.hasCommunicationError);
    EXPECT_EQ(device->restartCount(), GetParam().restarts);
    // The emulation keeps the node of every appearance of a device open; the
    // restarted device's node may still be on its way when its ports answer.
    ASSERT_TRUE(world->usb().waitUntilSettled());
    // Each restart leaves one more node open in the emulation: WithItsFirmware expects nodesBefore
    // + 1, the other two expect nodesBefore.
    expectUsbLinksReleased(nodesBefore + GetParam().restarts);
}

INSTANTIATE_TEST_SUITE_P(Discovery, DeviceInItsBootloader, ::testing::ValuesIn(bootloaderCases),
                         [](const ::testing::TestParamInfo<BootloaderCase>& param) { return param.param.name; });

TEST_F(Discovery, ADeviceWithAVendorInterfaceNeedsNoSysEx)
{
    const auto device = addDevice(withVendorInterface(pendulo()));
    makeEngine();
    const int nodesBefore = openDeviceNodes();

    const auto result = detect();

    EXPECT_EQ(engine->connectionKind, ConnectionKind::vendorInterface);
    EXPECT_EQ(result.deviceType, DeviceType::pendulo);
    EXPECT_EQ(result.firmwareVersion.text, "4.2");
    EXPECT_FALSE(result.inBootloader);
    EXPECT_FALSE(result.hasMultipleDevices);
    // Zero MIDI requests shows the vendor interface alone gave the model and version.
    EXPECT_EQ(sysExRequests(*device), 0);
    expectUsbLinksReleased(nodesBefore);
}

TEST_F(Discovery, ADeviceOnUsbMidiOnly)
{
    // A version other than the default 4.2 shows that the reported version comes from the device.
    const auto device = addDevice(tocca(FirmwareVersion::textToNumber("3.1")));
    makeEngine();
    const int nodesBefore = openDeviceNodes();

    const auto result = detect();

    EXPECT_EQ(engine->connectionKind, ConnectionKind::usbMidi);
    EXPECT_EQ(result.deviceType, DeviceType::tocca2);
    EXPECT_EQ(result.firmwareVersion.text, "3.1");
    EXPECT_FALSE(result.inBootloader);
    EXPECT_FALSE(result.hasOldBootloader);
    EXPECT_FALSE(result.hasMultipleDevices);
    EXPECT_FALSE(result.hasCommunicationError);
    expectUsbLinksReleased(nodesBefore);
}

TEST_F(Discovery, PortsThatNeverAnswerAreACommunicationError)
{
    auto settings = tocca();
    // The device's MIDI ports exist but answer nothing, so detection fails after trying and sets
    // the communication flag.
    settings.midiSilent = true;
    const auto device = addDevice(settings);
    makeEngine();

    const auto result = detect();

    EXPECT_EQ(result.deviceType, DeviceType::invalid);
    EXPECT_TRUE(result.hasCommunicationError);
    EXPECT_FALSE(result.hasMultipleDevices);
    EXPECT_EQ(engine->errorMessage, "Failed to communicate with the device via USB-MIDI");
    // Two identifications, no legacy request for a Tocca II.
    EXPECT_EQ(sysExRequests(*device), 2);
}

TEST_F(Discovery, APenduloThatAnswersOnlyTheLegacyRequestHasAnOldBootloader)
{
    auto settings = pendulo(FirmwareVersion::textToNumber("2.7"));
    // The device answers only the legacy identify request; the expected result flags an old
    // bootloader while still taking the model and version from that answer.
    settings.legacyIdentify = Sim::LegacyIdentify::onlyAnswered;
    settings.legacyReplyDataLength = 224;
    addDevice(settings);
    makeEngine();

    const auto result = detect();

    EXPECT_EQ(engine->connectionKind, ConnectionKind::usbMidi);
    EXPECT_TRUE(result.hasOldBootloader);
    EXPECT_EQ(result.deviceType, DeviceType::pendulo);
    EXPECT_EQ(result.firmwareVersion.text, "2.7");
    EXPECT_FALSE(result.hasCommunicationError);
}

// The bootloader's answer is refused, and the USB-MIDI attempt that follows
// has the last word: nothing found, no communication error. The bootloader
// link stays open until the next release.
TEST_F(Discovery, ABootloaderOfAnUnknownModelCountsAsNoDevice)
{
    auto settings = inBootloader(tocca());
    // A model code the engine does not take as a known device.
    settings.bootloaderReportedModel = 5;
    addDevice(settings);
    makeEngine();
    const int nodesBefore = openDeviceNodes();

    const auto result = detect();

    EXPECT_EQ(result.deviceType, DeviceType::invalid);
    EXPECT_FALSE(result.hasCommunicationError);
    EXPECT_EQ(engine->errorMessage, "No device found");
    // Detection returns without a device, yet the bootloader link keeps its handle, which shows as
    // one more open node.
    EXPECT_TRUE(engine->bootloaderLink->hasHandle());
    EXPECT_EQ(openDeviceNodes(), nodesBefore + 1);

    // closeUsbLinks is the release that brings the count back.
    engine->closeUsbLinks();
    expectUsbLinksReleased(nodesBefore);
}

namespace
{
// Two devices at once, the connection kind detection should pick and, where it is fixed, the model
// it reports.
struct TwoDevicesCase
{
    const char* name;
    Sim::DeviceSettings first;
    Sim::DeviceSettings second;
    ConnectionKind kind;
    // None where libusb's order of two equal devices decides.
    std::optional<DeviceType> model;
};

void PrintTo(const TwoDevicesCase& devices, std::ostream* out)
{
    *out << devices.name;
}

// In the mixed rows the expected kind ranks a bootloader above a vendor interface, and a vendor
// interface above USB-MIDI. With a Tocca and a Pendulo both on USB-MIDI, the Pendulo, added
// second, is the one reported.
const TwoDevicesCase twoDevicesCases[] = {
    { "ToccaAndPenduloOnUsbMidi", tocca(), pendulo(), ConnectionKind::usbMidi, DeviceType::pendulo },
    { "TwoToccasOnUsbMidi", tocca(), tocca(), ConnectionKind::usbMidi, DeviceType::tocca2 },
    { "TwoBootloaders", inBootloader(tocca()), inBootloader(pendulo()), ConnectionKind::bootloader, std::nullopt },
    { "TwoVendorInterfaces", withVendorInterface(tocca()), withVendorInterface(tocca()),
      ConnectionKind::vendorInterface, DeviceType::tocca2 },
    { "BootloaderAndFirmwareOnUsbMidi", inBootloader(tocca()), pendulo(), ConnectionKind::bootloader,
      DeviceType::tocca2 },
    { "BootloaderAndVendorInterface", inBootloader(tocca()), withVendorInterface(pendulo()), ConnectionKind::bootloader,
      DeviceType::tocca2 },
    { "VendorInterfaceAndUsbMidi", withVendorInterface(tocca()), pendulo(), ConnectionKind::vendorInterface,
      DeviceType::tocca2 },
};

class TwoDevices : public Discovery, public ::testing::WithParamInterface<TwoDevicesCase>
{
};
} // namespace

TEST_P(TwoDevices, AreReportedAsSeveral)
{
    const auto& devices = GetParam();
    auto second = devices.second;
    // Gives the second device's MIDI ports a name suffix so they differ from the first device's.
    second.portNameSuffix = " MIDI 2";
    addDevice(devices.first);
    addDevice(second);
    makeEngine();
    const int nodesBefore = openDeviceNodes();

    const auto result = detect();

    EXPECT_TRUE(result.hasMultipleDevices);
    EXPECT_EQ(engine->connectionKind, devices.kind);
    // Only TwoBootloaders leaves the model open.
    if (devices.model)
    {
        EXPECT_EQ(result.deviceType, *devices.model);
    }
    // Even with two devices found, no USB link may stay held.
    expectUsbLinksReleased(nodesBefore);
}

INSTANTIATE_TEST_SUITE_P(Combinations, TwoDevices, ::testing::ValuesIn(twoDevicesCases),
                         [](const ::testing::TestParamInfo<TwoDevicesCase>& param) { return param.param.name; });

// The same refused bootloader as above, but here the held link is released by destroying the
// engine rather than by closeUsbLinks.
TEST_F(Discovery, AnEngineGoneReleasesTheLinkItHeld)
{
    auto settings = inBootloader(tocca());
    settings.bootloaderReportedModel = 5;
    addDevice(settings);
    makeEngine();
    const int nodesBefore = openDeviceNodes();
    detect();
    // ASSERT stops the test if the link was not held, since the check after reset would then prove
    // nothing.
    ASSERT_EQ(openDeviceNodes(), nodesBefore + 1);

    engine.reset();

    EXPECT_EQ(openDeviceNodes(), nodesBefore);
}
