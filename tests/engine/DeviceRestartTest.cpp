// The restart from the bootloader back to the firmware, step by step:
// restartDevice on the test's thread, with the device's return to USB-MIDI
// placed at a chosen pass of the wait.
#include "EngineFixture.h"

#include "midi/SysExProtocol.h"
#include "usb/UsbProtocol.h"

using namespace Varnel;
using namespace Varnel::Testing;

namespace
{
namespace Protocol = Varnel::UsbProtocol;

// Each test starts with the engine connected to a device in its bootloader and then drives
// restartDevice, while host callbacks decide when the device comes back.
class DeviceRestart : public EngineFixture
{
protected:
    // A Tocca II at 4.2 waiting in its bootloader, the engine connected to it.
    void startInBootloader(Sim::DeviceSettings settings = toccaOverMidi())
    {
        settings.startMode = Sim::DeviceMode::bootloader;
        device = addDevice(settings);
        makeEngine();
        ASSERT_TRUE(engine->connectDevice()) << engine->errorMessage;
        ASSERT_EQ(engine->connectionKind, ConnectionKind::bootloader);
        // Cleared so that the waits and progress the test counts are only those of the restart.
        host.clear();
    }

    // After the restart request the device stays away until the wait with
    // this number (never for 0); its ports then reach the SysEx link within
    // that wait.
    void deviceReturnsAtWait(int returnAt)
    {
        host.onWait(
            [this, returnAt](int waitNumber)
            {
                // The first wait stands for the device leaving the bus after the restart request.
                if (waitNumber == 1)
                    device->unplug();
                if (waitNumber != returnAt)
                    return;
                device->plugIn();
                // The bus is settled before the ports are refreshed, so the SysEx link sees the
                // device's ports within this same wait.
                world->usb().waitUntilSettled();
                refreshPorts();
            });
    }

    // Releases any bootloader link still open before the fixture goes.
    void TearDown() override
    {
        if (engine != nullptr)
            engine->closeUsbLinks();
    }

    std::shared_ptr<Sim::SimulatedDevice> device;
};
} // namespace

TEST_F(DeviceRestart, ProgressRisesFromATenthToJustBelowOne)
{
    startInBootloader();
    // 0 never matches a wait number, so the device stays unplugged through all thirty passes.
    deviceReturnsAtWait(0);
    LinkResult restartResult = LinkResult::usbError;

    // restartDevice fails because no ports come back, yet restartResult is ok: the restart request
    // itself was answered.
    EXPECT_FALSE(engine->restartDevice(true, &restartResult, false, {}));

    EXPECT_EQ(restartResult, LinkResult::ok);
    EXPECT_EQ(host.waitCount(), 30);
    const auto progress = host.progressValues();
    // One initial 0.0 plus one value per pass.
    ASSERT_EQ(progress.size(), 31u);
    EXPECT_EQ(progress.front(), 0.0);
    for (std::size_t pass = 0; pass < 30; ++pass)
        EXPECT_DOUBLE_EQ(progress[pass + 1], static_cast<double>(pass) / 30.0 * 0.89 + 0.1);
    EXPECT_NEAR(progress.back(), 0.96, 0.001);
    EXPECT_LT(*std::max_element(progress.begin(), progress.end()), 1.0);
}

TEST_F(DeviceRestart, PortsThatAppearAtTheThirtiethPassAreFound)
{
    startInBootloader();
    // 30 is the last pass, so the device is found on it.
    deviceReturnsAtWait(30);

    EXPECT_TRUE(engine->restartDevice(true, nullptr, false, {})) << engine->errorMessage;

    EXPECT_EQ(host.waitCount(), 30);
    EXPECT_EQ(engine->deviceModel, DeviceType::tocca2);
    EXPECT_EQ(engine->deviceVersion, FirmwareVersion::textToNumber("4.2"));
}

TEST_F(DeviceRestart, PortsThatWouldAppearAtTheThirtyFirstPassAreNot)
{
    startInBootloader();
    // The wait ends after pass 30, before the device would return.
    deviceReturnsAtWait(31);
    LinkResult restartResult = LinkResult::usbError;

    EXPECT_FALSE(engine->restartDevice(true, &restartResult, false, {}));

    EXPECT_EQ(restartResult, LinkResult::ok);
    EXPECT_EQ(host.waitCount(), 30);
}

TEST_F(DeviceRestart, ARestartRequestThatTimesOutFailsAtOnceAndIsStillReported)
{
    startInBootloader();
    // Three unanswered restart requests make the request time out, and no wait is entered.
    device->addFault(Sim::Fault(Sim::FaultKind::noAnswer).onCommand(Protocol::restartToFirmware).repeated(3));
    LinkResult restartResult = LinkResult::ok;

    EXPECT_FALSE(engine->restartDevice(true, &restartResult, true, "4.3"));

    EXPECT_EQ(restartResult, LinkResult::timedOut);
    EXPECT_EQ(host.waitCount(), 0);
    // A statistics row is posted even on failure: index 2 holds the version the device had, 4.2,
    // and index 3 the 4.3 passed in.
    const auto rows = server().statisticsRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].values[2], "4.2");
    EXPECT_EQ(rows[0].values[3], "4.3");
}

TEST_F(DeviceRestart, ARestartAnsweredWithAnotherWordFailsWithoutALinkResult)
{
    startInBootloader();
    // The device answers with a different word and does not restart, so it stays in its bootloader
    // and the engine does not wait.
    device->addFault(Sim::Fault(Sim::FaultKind::wrongAnswer)
                         .onCommand(Protocol::restartToFirmware)
                         .repeated(3)
                         .answering(Protocol::answerChunkOk)
                         .notCarriedOut());
    LinkResult restartResult = LinkResult::usbError;

    EXPECT_FALSE(engine->restartDevice(true, &restartResult, false, {}));

    // restartResult stays ok; only the word in the answer was wrong.
    EXPECT_EQ(restartResult, LinkResult::ok);
    EXPECT_EQ(host.waitCount(), 0);
    EXPECT_EQ(device->mode(), Sim::DeviceMode::bootloader);
}

TEST_F(DeviceRestart, WithoutStatisticsNothingIsPosted)
{
    startInBootloader();
    deviceReturnsAtWait(1);

    // With false as the first argument, neither a statistics row nor any progress value is
    // produced.
    EXPECT_TRUE(engine->restartDevice(false, nullptr, false, {})) << engine->errorMessage;

    EXPECT_TRUE(server().statisticsRows().empty());
    EXPECT_TRUE(host.progressValues().empty());
}

TEST_F(DeviceRestart, ADeviceWithAVendorInterfaceIsIdentifiedThere)
{
    auto settings = toccaOverMidi();
    settings.vendorInterface = true;
    startInBootloader(settings);
    deviceReturnsAtWait(1);

    EXPECT_TRUE(engine->restartDevice(false, nullptr, false, {})) << engine->errorMessage;

    EXPECT_EQ(engine->deviceVersion, FirmwareVersion::textToNumber("4.2"));
    // The returning device is identified once on its vendor channel and never over SysEx.
    EXPECT_EQ(requestCount(*device, Sim::Channel::vendor, Protocol::vendorIdentify), 1);
    EXPECT_EQ(requestCount(*device, Sim::Channel::midi), 0);
}

TEST_F(DeviceRestart, AStopRequestDuringTheWaitEndsItWithoutAMessage)
{
    startInBootloader();
    engine->errorMessage = "An earlier failure";
    // A stop requested at the first wait ends the restart at once and keeps the earlier message.
    host.onWait([this](int) { host.requestStop(); });
    LinkResult restartResult = LinkResult::usbError;

    EXPECT_FALSE(engine->restartDevice(true, &restartResult, false, {}));

    EXPECT_EQ(restartResult, LinkResult::ok);
    EXPECT_EQ(host.waitCount(), 1);
    EXPECT_EQ(engine->errorMessage, "An earlier failure");
}

TEST_F(DeviceRestart, PortsBackWithoutAnAnswerLeaveTheUsbMidiMessage)
{
    startInBootloader();
    deviceReturnsAtWait(1);
    // Two unanswered identify requests on MIDI: the ports are back but never answer.
    device->addFault(Sim::Fault(Sim::FaultKind::noAnswer)
                         .onChannel(Sim::Channel::midi)
                         .onCommand(SysExProtocol::identifyCommand)
                         .repeated(2));
    LinkResult restartResult = LinkResult::usbError;

    EXPECT_FALSE(engine->restartDevice(true, &restartResult, false, {}));

    EXPECT_EQ(restartResult, LinkResult::ok);
    EXPECT_EQ(engine->errorMessage, "Failed to communicate with the device via USB-MIDI");
}
