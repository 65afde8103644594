// Every way an online update can fail once it has reached the device: the
// exact sentence the user gets, no false success, the usage record only when
// the update flow got as far as restarting the device, and a device that is
// never left in its bootloader while it still answers there.
#include "EngineFixture.h"

#include "midi/SysExProtocol.h"
#include "usb/UsbProtocol.h"

#include <functional>

using namespace Varnel;
using namespace Varnel::Testing;

namespace
{
namespace Protocol = Varnel::UsbProtocol;
using Sim::Fault;
using Sim::FaultKind;

enum class EndState
{
    firmwareUntouched,        // back in its firmware, old version and pages
    firmwareAtNewVersion,     // back in its firmware, running the new version
    bootloaderWithoutVersion, // the version was erased, so it can only start its bootloader
    bootloaderUntouched,      // in its bootloader, out of the tool's reach, old version and pages
    unplugged,
};

using Trouble = std::function<void(Sim::SimulatedDevice&, EngineTestHost&)>;

Trouble faults(std::vector<Fault> toAdd)
{
    return [toAdd](Sim::SimulatedDevice& device, EngineTestHost&)
    {
        for (const auto& fault : toAdd)
            device.addFault(fault);
    };
}

Sim::DeviceSettings withVendorInterface()
{
    auto settings = toccaOverMidi();
    settings.vendorInterface = true;
    return settings;
}

// Off the bus after a restart for longer than the tool's steps around it
// take, yet within its waits for the device (30 passes of 200 ms, 20 ms
// each on the tests' tenfold clock), as on a real bus.
Sim::DeviceSettings withSlowReenumeration()
{
    auto settings = toccaOverMidi();
    settings.reenumerationDelay = std::chrono::milliseconds(400);
    return settings;
}

Sim::DeviceSettings withBootloaderReporting(std::uint16_t model)
{
    auto settings = toccaOverMidi();
    settings.bootloaderReportedModel = model;
    return settings;
}

// libusb cannot read the device's active configuration, so no link can open
// it; USB-MIDI still works.
Sim::UsbAttachOptions unreadableConfiguration()
{
    Sim::UsbAttachOptions options;
    options.activeConfiguration = 2;
    return options;
}

struct FailureCase
{
    const char* name;
    // The status line (its beginning) at which the trouble starts.
    const char* phase;
    Trouble trouble;
    const char* message;
    EndState end;
    Sim::DeviceSettings settings = toccaOverMidi();
    Sim::UsbAttachOptions usb = {};
};

constexpr const char* verifying = "Verifying";
constexpr const char* programming = "Updating";
constexpr const char* restarting = "Waiting";

const char* const reconnectFailed = "Update was successful, but failed to reconnect to the device after restarting";

const FailureCase failureCases[] = {
    { "CrcMismatchInVerification", verifying, faults({ Fault(FaultKind::crcMismatch) }),
      "The firmware '4.3' seems to be invalid, please try again and contact support", EndState::firmwareUntouched },
    { "TwoCrcMismatchesInProgramming", programming, faults({ Fault(FaultKind::crcMismatch).repeated(2) }),
      "An error occured while writing the firmware (invalid CRC), please try again (support info:  C=0x30 R=0xd7)",
      EndState::bootloaderWithoutVersion },
    { "ChunkAnsweredDoneThreeTimes", verifying,
      faults({ Fault(FaultKind::wrongAnswer)
                   .onCommand(Protocol::pageDataChunk)
                   .repeated(3)
                   .answering(Protocol::answerOk) }),
      "Unexpected response from the device (support info:  C=0x70 R=0xc0)", EndState::firmwareUntouched },
    { "ChunkTimesOutThreeTimes", programming,
      faults({ Fault(FaultKind::noAnswer).onCommand(Protocol::pageDataChunk + 2).repeated(3) }),
      "Timed out while communicating with device, please check your USB connection (support info:  E=Operation "
      "timed out C=0x72)",
      EndState::bootloaderWithoutVersion },
    { "PageProgrammingRefused", programming,
      faults({ Fault(FaultKind::wrongAnswer)
                   .onCommand(Protocol::programPage)
                   .repeated(3)
                   .answering(0xEE)
                   .notCarriedOut() }),
      "Unexpected response from the device (support info:  C=0x37 R=0xee)", EndState::bootloaderWithoutVersion },
    { "UnplugDuringPageTransfers", verifying,
      faults({ Fault(FaultKind::unplug).onCommand(Protocol::pageDataChunk + 5) }),
      "The device disconnected during communication, please check your USB connection", EndState::unplugged },
    { "BootloaderOfAnotherModel", verifying, faults({}),
      "It seems the bootloader of your device is corrupt, please contact support", EndState::firmwareUntouched,
      withBootloaderReporting(static_cast<std::uint16_t>(deviceTypeCode(DeviceType::pendulo))) },
    { "BootloaderOfAnUnknownModel", verifying, faults({}), "Unknown device connected, please contact support",
      EndState::firmwareUntouched, withBootloaderReporting(5) },
    { "BootloaderIdentificationFails", verifying,
      faults({ Fault(FaultKind::badComplement).onCommand(Protocol::queryModel).repeated(2) }),
      "An internal error happened (support info:  C=0x10 R=0x10)", EndState::firmwareUntouched },
    { "BootloaderThatCannotBeOpened", verifying, faults({}),
      "An internal error happened (support info:  E=Entity not found)", EndState::bootloaderUntouched, toccaOverMidi(),
      unreadableConfiguration() },
    { "NoBootloaderAfterThirtyPasses", verifying,
      faults({ Fault(FaultKind::noAnswer)
                   .onChannel(Sim::Channel::midi)
                   .onCommand(SysExProtocol::restartToBootloaderCommand) }),
      "Failed to connect to the device in bootloader mode, is your device showing 'rdy' or has a green light on?",
      EndState::firmwareUntouched },
    { "VendorInterfaceRefusesTheRestart", verifying,
      faults({ Fault(FaultKind::wrongAnswer)
                   .onChannel(Sim::Channel::vendor)
                   .onCommand(Protocol::vendorEnterBootloader)
                   .answering(0)
                   .notCarriedOut() }),
      "Failed to communicate with the device over USB, please try again", EndState::firmwareUntouched,
      withVendorInterface() },
    { "RestartRequestTimesOut", restarting,
      faults({ Fault(FaultKind::noAnswer).onCommand(Protocol::restartToFirmware).repeated(3) }),
      "Upgrade was successful, but failed to restart the device: Timed out while communicating with device, please "
      "check your USB connection (support info:  E=Operation timed out C=0x1)",
      EndState::firmwareAtNewVersion },
    { "UnplugDuringTheRestartRequest", restarting,
      faults({ Fault(FaultKind::unplug).onCommand(Protocol::restartToFirmware) }),
      "Upgrade was successful, but failed to restart the device: The device disconnected during communication, "
      "please check your USB connection",
      EndState::unplugged },
    // The power fails as the restart request arrives: the device comes back
    // in its bootloader a second later, and is sent to its firmware then.
    { "PowerLossAtTheRestartRequest", restarting,
      faults({ Fault(FaultKind::powerLoss).onCommand(Protocol::restartToFirmware) }),
      "Upgrade was successful, but failed to restart the device: The device disconnected during communication, "
      "please check your USB connection",
      EndState::firmwareAtNewVersion, withSlowReenumeration() },
    { "RestartAnsweredWithAnotherWord", restarting,
      faults({ Fault(FaultKind::wrongAnswer)
                   .onCommand(Protocol::restartToFirmware)
                   .repeated(3)
                   .answering(Protocol::answerChunkOk)
                   .notCarriedOut() }),
      reconnectFailed, EndState::firmwareAtNewVersion },
    { "DeviceNotFoundAgain", restarting,
      [](Sim::SimulatedDevice& device, EngineTestHost& host) { host.onWait([&device](int) { device.unplug(); }); },
      reconnectFailed, EndState::unplugged },
    { "DeviceBackButSilent", restarting,
      faults({ Fault(FaultKind::noAnswer)
                   .onChannel(Sim::Channel::midi)
                   .onCommand(SysExProtocol::identifyCommand)
                   .repeated(2) }),
      reconnectFailed, EndState::firmwareAtNewVersion },
};

// Names the case in test output instead of its bytes.
void PrintTo(const FailureCase& failure, std::ostream* out)
{
    *out << failure.name;
}

bool reachedTheRestart(const FailureCase& failure)
{
    return juce::String(failure.phase) == restarting;
}

class UpdateFailure : public EngineFixture, public ::testing::WithParamInterface<FailureCase>
{
protected:
    void expectEndState(const Sim::SimulatedDevice& device, const Sim::FlashMemory& before, EndState end)
    {
        constexpr std::chrono::seconds settle{ 2 };
        switch (end)
        {
        case EndState::firmwareUntouched:
            ASSERT_TRUE(device.waitUntilPresent(Sim::DeviceMode::firmware, settle));
            EXPECT_EQ(device.recordedVersion(), FirmwareVersion::textToNumber("4.2"));
            EXPECT_EQ(device.flash().pages, before.pages);
            break;
        case EndState::firmwareAtNewVersion:
            ASSERT_TRUE(device.waitUntilPresent(Sim::DeviceMode::firmware, settle));
            EXPECT_EQ(device.recordedVersion(), FirmwareVersion::textToNumber("4.3"));
            break;
        case EndState::bootloaderWithoutVersion:
            ASSERT_TRUE(device.waitUntilPresent(Sim::DeviceMode::bootloader, settle));
            EXPECT_FALSE(device.recordedVersion().has_value());
            break;
        case EndState::bootloaderUntouched:
            ASSERT_TRUE(device.waitUntilPresent(Sim::DeviceMode::bootloader, settle));
            EXPECT_EQ(device.recordedVersion(), FirmwareVersion::textToNumber("4.2"));
            EXPECT_EQ(device.flash().pages, before.pages);
            break;
        case EndState::unplugged: EXPECT_FALSE(device.isAttached()); break;
        }
    }
};
} // namespace

TEST_P(UpdateFailure, EndsWithItsMessage)
{
    const auto& failure = GetParam();
    const auto device = addDevice(failure.settings, failure.usb);
    makeEngine();
    checkForUpdates();
    const auto before = device->flash();
    host.onStatus(
        [&](const juce::String& status)
        {
            if (status.startsWith(failure.phase))
                failure.trouble(*device, host);
        });

    runUpdateToVersion("4.3");

    EXPECT_FALSE(engine->succeeded);
    EXPECT_EQ(engine->outcomeMessage(), juce::String(failure.message));
    expectEndState(*device, before, failure.end);

    // A device that still answered in its bootloader was told to restart.
    const auto commands = bootloaderCommands(*device);
    if (failure.end != EndState::unplugged && !commands.empty())
    {
        EXPECT_EQ(commands.back(), Protocol::restartToFirmware);
    }

    // The record goes out once the update flow restarts the device, whether
    // or not it comes back; the restart after a failed run sends none.
    const auto rows = server().statisticsRows();
    ASSERT_EQ(rows.size(), reachedTheRestart(failure) ? 1u : 0u);
    if (!rows.empty())
    {
        EXPECT_EQ(rows[0].values[2], "4.2");
        EXPECT_EQ(rows[0].values[3], "4.3");
    }

    EXPECT_FALSE(engine->bootloaderLink->hasHandle());
    EXPECT_FALSE(engine->vendorLink->hasHandle());
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdateFailure, ::testing::ValuesIn(failureCases),
                         [](const ::testing::TestParamInfo<FailureCase>& param) { return param.param.name; });
