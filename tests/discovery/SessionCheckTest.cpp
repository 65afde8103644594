// The session check: the device found by detection is still there, the same
// model, version and way of being reached.
#include "DiscoveryFixture.h"

#include <functional>

using namespace Varnel;
using namespace Varnel::Testing;

namespace
{
// Each test detects once, may change the bus, then runs checkSession; device always refers to the
// instrument currently plugged in.
class SessionCheck : public DiscoveryFixture
{
protected:
    // As the panel does: detection first, then the check against it.
    void detectFirst(Sim::DeviceSettings settings)
    {
        device = addDevice(std::move(settings));
        makeEngine();
        // The engine's error message is shown if detection finds nothing.
        ASSERT_NE(detect().deviceType, DeviceType::invalid) << engine->errorMessage;
    }

    bool checkSession()
    {
        // Like detect, the check needs the current MIDI ports handed to the SysEx link first.
        engine->sysexLink.refreshDeviceLists();
        return engine->checkSession();
    }

    // Another instrument takes the place of the one detected.
    void replaceDevice(Sim::DeviceSettings settings)
    {
        // The old device leaves the bus before the new one is added, so only one instrument is
        // present during the check.
        device->unplug();
        device = addDevice(std::move(settings));
    }

    std::shared_ptr<Sim::SimulatedDevice> device;
};

struct UnchangedCase
{
    const char* name;
    Sim::DeviceSettings settings;
    ConnectionKind kind;
};

void PrintTo(const UnchangedCase& unchanged, std::ostream* out)
{
    *out << unchanged.name;
}

// Each row must pass the check and afterwards show a Tocca II at 4.2 with the listed connection
// kind.
const UnchangedCase unchangedCases[] = {
    { "OverUsbMidi", tocca(), ConnectionKind::usbMidi },
    { "OverItsVendorInterface", withVendorInterface(tocca()), ConnectionKind::vendorInterface },
    // Found waiting in its bootloader with its firmware, it is started first.
    { "StartedFromItsBootloader", inBootloader(tocca()), ConnectionKind::usbMidi },
};

class UnchangedSession : public SessionCheck, public ::testing::WithParamInterface<UnchangedCase>
{
};
} // namespace

TEST_P(UnchangedSession, Passes)
{
    detectFirst(GetParam().settings);

    EXPECT_TRUE(checkSession());

    EXPECT_EQ(engine->connectionKind, GetParam().kind);
    EXPECT_EQ(engine->deviceModel, DeviceType::tocca2);
    EXPECT_EQ(engine->deviceVersion, FirmwareVersion::textToNumber("4.2"));
    // Releases the USB links before the fixture tears down the world.
    engine->closeUsbLinks();
}

INSTANTIATE_TEST_SUITE_P(Devices, UnchangedSession, ::testing::ValuesIn(unchangedCases),
                         [](const ::testing::TestParamInfo<UnchangedCase>& param) { return param.param.name; });

TEST_F(SessionCheck, FailsWhenTheFirmwareVersionChanged)
{
    detectFirst(tocca());
    // Same model, only the version differs: 4.2 detected, 4.3 present.
    replaceDevice(tocca(FirmwareVersion::textToNumber("4.3")));

    EXPECT_FALSE(checkSession());

    EXPECT_EQ(engine->errorMessage, "The device firmware version has changed - please start over");
    // The new identity stays recorded.
    EXPECT_EQ(engine->deviceVersion, FirmwareVersion::textToNumber("4.3"));
}

TEST_F(SessionCheck, FailsWhenTheDeviceWasUnplugged)
{
    detectFirst(tocca());
    device->unplug();

    EXPECT_FALSE(checkSession());

    EXPECT_EQ(engine->errorMessage, "The device was disconnected");
    // An unplugged device leaves no way of reaching it.
    EXPECT_EQ(engine->connectionKind, ConnectionKind::none);
}

TEST_F(SessionCheck, FailsWhenTheDeviceRestartedIntoItsBootloader)
{
    detectFirst(tocca());
    // Asks the firmware over SysEx to restart into its bootloader, then waits up to two seconds
    // for it to appear there and for the bus to settle, so the check sees the bootloader.
    engine->sysexLink.requestBootloader();
    ASSERT_TRUE(device->waitUntilPresent(Sim::DeviceMode::bootloader, std::chrono::seconds(2)));
    ASSERT_TRUE(world->usb().waitUntilSettled());

    EXPECT_FALSE(checkSession());

    EXPECT_EQ(engine->errorMessage, "The device was restarted unexpectedly - please start over");
    // The check ends connected to the device in its bootloader; closeUsbLinks below releases that
    // link.
    EXPECT_EQ(engine->connectionKind, ConnectionKind::bootloader);
    engine->closeUsbLinks();
}

TEST_F(SessionCheck, FailsWhenAnotherModelTookItsPlace)
{
    detectFirst(tocca());
    replaceDevice(pendulo());

    EXPECT_FALSE(checkSession());

    EXPECT_EQ(engine->errorMessage, "The device has changed - please start over");
    // The replacement's model is recorded, as the new version is in the version test.
    EXPECT_EQ(engine->deviceModel, DeviceType::pendulo);
}
