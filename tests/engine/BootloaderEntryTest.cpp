// Entering the bootloader, step by step: connectBootloader on the test's
// thread against the emulated device.
#include "EngineFixture.h"

#include "midi/SysExProtocol.h"

using namespace Varnel;
using namespace Varnel::Testing;

namespace
{
class BootloaderEntry : public EngineFixture
{
protected:
    std::shared_ptr<Sim::SimulatedDevice> connectTo(Sim::DeviceSettings settings)
    {
        auto device = addDevice(std::move(settings));
        makeEngine();
        refreshPorts();
        EXPECT_TRUE(engine->connectDevice()) << engine->errorMessage;
        host.clear();
        return device;
    }

    void TearDown() override
    {
        if (engine != nullptr)
            engine->closeUsbLinks();
    }
};
} // namespace

TEST_F(BootloaderEntry, ABootloaderOfAnotherModelIsTakenAsCorrupt)
{
    Sim::DeviceSettings settings;
    settings.model = DeviceType::pendulo;
    settings.bootloaderReportedModel = static_cast<std::uint16_t>(deviceTypeCode(DeviceType::tocca2));
    connectTo(settings);
    ASSERT_EQ(engine->deviceModel, DeviceType::pendulo);

    EXPECT_FALSE(engine->connectBootloader());

    EXPECT_EQ(engine->errorMessage, "It seems the bootloader of your device is corrupt, please contact support");
    EXPECT_EQ(engine->connectionKind, ConnectionKind::bootloader);
    EXPECT_EQ(engine->deviceModel, DeviceType::tocca2);
}

TEST_F(BootloaderEntry, AStopRequestWhileWaitingLeavesTheMessageAlone)
{
    connectTo(toccaOverMidi());
    engine->errorMessage = "An earlier failure";
    host.onWait([this](int) { host.requestStop(); });

    EXPECT_FALSE(engine->connectBootloader());

    EXPECT_EQ(engine->errorMessage, "An earlier failure");
    EXPECT_EQ(host.waitCount(), 1);
    EXPECT_EQ(host.progressValues(), std::vector<double>({ 0.0 }));
}

TEST_F(BootloaderEntry, ADeviceAlreadyInItsBootloaderIsTakenAsItIs)
{
    auto settings = toccaOverMidi();
    settings.startMode = Sim::DeviceMode::bootloader;
    const auto device = connectTo(settings);
    ASSERT_EQ(engine->connectionKind, ConnectionKind::bootloader);
    const auto requestsBefore = device->requestLog().size();

    EXPECT_TRUE(engine->connectBootloader());

    EXPECT_EQ(device->requestLog().size(), requestsBefore);
    EXPECT_EQ(host.waitCount(), 0);
    EXPECT_EQ(host.progressValues(), std::vector<double>({ 0.0 }));
}

// Linux lists a bootloader that has just joined the bus a moment before it
// has set its configuration: the wait goes on until it has.
TEST_F(BootloaderEntry, ABootloaderWhoseConfigurationIsNotSetYetIsWaitedFor)
{
    Sim::UsbAttachOptions unconfigured;
    unconfigured.activeConfiguration = 0;
    const auto device = addDevice(toccaOverMidi(), unconfigured);
    makeEngine();
    refreshPorts();
    ASSERT_TRUE(engine->connectDevice()) << engine->errorMessage;
    constexpr int configuredAtWait = 3;
    host.onWait(
        [this, device](int waitNumber)
        {
            // The restart's return to the bus is carried out first, however
            // busy the machine: the engine then finds the device listed but
            // unconfigured at every wait before this one.
            ASSERT_TRUE(world->usb().waitUntilSettled());
            if (waitNumber == configuredAtWait)
            {
                EXPECT_TRUE(world->usb().setActiveConfiguration(*device, 1));
            }
        });

    EXPECT_TRUE(engine->connectBootloader()) << engine->errorMessage;

    EXPECT_EQ(host.waitCount(), configuredAtWait);
    EXPECT_EQ(device->mode(), Sim::DeviceMode::bootloader);
    EXPECT_TRUE(engine->bootloaderLink->connected);
}

// A configuration that stays unreadable is a USB error after the thirty
// passes.
TEST_F(BootloaderEntry, ABootloaderThatStaysUnconfiguredIsAUsbError)
{
    Sim::UsbAttachOptions unconfigured;
    unconfigured.activeConfiguration = 0;
    addDevice(toccaOverMidi(), unconfigured);
    makeEngine();
    refreshPorts();
    ASSERT_TRUE(engine->connectDevice()) << engine->errorMessage;

    EXPECT_FALSE(engine->connectBootloader());

    EXPECT_EQ(host.waitCount(), 30);
    EXPECT_EQ(engine->errorMessage, "An internal error happened (support info:  E=Entity not found)");
}

// The progress rises by 0.02 a pass while below 0.1, and the 30th pass
// without a bootloader gives up.
TEST_F(BootloaderEntry, ABootloaderThatNeverAppearsIsAwaitedThirtyPasses)
{
    const auto device = connectTo(toccaOverMidi());
    device->addFault(Sim::Fault(Sim::FaultKind::noAnswer)
                         .onChannel(Sim::Channel::midi)
                         .onCommand(SysExProtocol::restartToBootloaderCommand));

    EXPECT_FALSE(engine->connectBootloader());

    EXPECT_EQ(engine->errorMessage, "Failed to connect to the device in bootloader mode, is your device showing 'rdy' "
                                    "or has a green light on?");
    EXPECT_EQ(host.waitCount(), 30);
    const auto progress = host.progressValues();
    ASSERT_EQ(progress.size(), 6u);
    EXPECT_EQ(progress[0], 0.0);
    for (std::size_t pass = 0; pass < 5; ++pass)
        EXPECT_DOUBLE_EQ(progress[pass + 1], 0.02 * static_cast<double>(pass));
}
