// The run around the device steps: what it refuses before touching the
// device, and a page that arrives garbled once.
#include "EngineFixture.h"

#include "midi/SysExProtocol.h"
#include "usb/UsbProtocol.h"

#include <algorithm>

using namespace Varnel;
using namespace Varnel::Testing;

namespace
{
class UpdateRun : public EngineFixture
{
protected:
    // Neither a restart request nor any bootloader request reached the
    // device, which still runs its old firmware, and nothing was reported.
    void expectDeviceUntouched(const Sim::SimulatedDevice& device)
    {
        EXPECT_TRUE(bootloaderCommands(device).empty());
        EXPECT_EQ(requestCount(device, Sim::Channel::midi, SysExProtocol::restartToBootloaderCommand), 0);
        EXPECT_EQ(device.mode(), Sim::DeviceMode::firmware);
        EXPECT_EQ(device.recordedVersion(), FirmwareVersion::textToNumber("4.2"));
        EXPECT_TRUE(server().statisticsRows().empty());
    }

    // The fault reaches the device when the run starts programming, so the
    // verification before it passes.
    void addFaultWhenProgrammingStarts(Sim::SimulatedDevice& device, Sim::Fault fault)
    {
        host.onStatus(
            [&device, fault](const juce::String& status)
            {
                if (status.startsWith("Updating"))
                    device.addFault(fault);
            });
    }
};
} // namespace

TEST_F(UpdateRun, ASelectedIndexPastAShorterListFailsBeforeTouchingTheDevice)
{
    const auto device = addDevice();
    makeEngine();
    checkForUpdates();
    engine->prepareUpdateToVersion("4.0");
    ASSERT_EQ(engine->selectedVersionIndex, 2);

    // Meanwhile the server has withdrawn everything but 4.3.
    offeredFile(DeviceType::tocca2, "4.3")
        .copyFileTo(scratch.file(offeredFile(DeviceType::tocca2, "4.3").getFileName()));
    server().loadRepository(scratch.folder());

    runPreparedUpdate();

    EXPECT_FALSE(engine->succeeded);
    EXPECT_EQ(engine->outcomeMessage(), "This firmware version is invalid, please select a valid version");
    EXPECT_EQ(host.statusMessages(), juce::StringArray("Connecting to download service..."));
    expectDeviceUntouched(*device);
}

TEST_F(UpdateRun, AVersionTextOutsideTheListFailsBeforeTouchingTheDevice)
{
    const auto device = addDevice();
    makeEngine();
    checkForUpdates();

    runUpdateToVersion("4.9");

    EXPECT_EQ(engine->selectedVersionIndex, -1);
    EXPECT_FALSE(engine->succeeded);
    EXPECT_EQ(engine->outcomeMessage(), "This firmware version is invalid, please select a valid version");
    expectDeviceUntouched(*device);
}

namespace
{
struct ServerTroubleCase
{
    const char* name;
    const char* path;
    int status;
    const char* body;
    const char* message;
};

void PrintTo(const ServerTroubleCase& trouble, std::ostream* out)
{
    *out << trouble.name;
}

const ServerTroubleCase serverTroubleCases[] = {
    { "ImageMissing", "/firmware-tocca2-4.3.fw", 404, "",
      "Failed to download firmware '4.3', please check your internet connection" },
    { "ImageGarbled", "/firmware-tocca2-4.3.fw", 200, "not a firmware image",
      "The downloaded firmware '4.3' seems to be invalid, please try again and contact support" },
};

class ServerTrouble : public UpdateRun, public ::testing::WithParamInterface<ServerTroubleCase>
{
};
} // namespace

TEST_P(ServerTrouble, EndsTheRunBeforeTheDeviceIsTouched)
{
    const auto& trouble = GetParam();
    const auto device = addDevice();
    makeEngine();
    checkForUpdates();
    Server::ScriptedResponse answer;
    answer.status = trouble.status;
    answer.body = trouble.body;
    server().script(trouble.path, answer);

    runUpdateToVersion("4.3");

    EXPECT_FALSE(engine->succeeded);
    EXPECT_EQ(engine->outcomeMessage(), juce::String(trouble.message));
    expectDeviceUntouched(*device);
}

INSTANTIATE_TEST_SUITE_P(Downloads, ServerTrouble, ::testing::ValuesIn(serverTroubleCases),
                         [](const ::testing::TestParamInfo<ServerTroubleCase>& param) { return param.param.name; });

TEST_F(UpdateRun, ADeviceUnpluggedSinceTheCheckEndsTheRunAtOnce)
{
    const auto device = addDevice();
    makeEngine();
    checkForUpdates();
    device->unplug();

    runUpdateToVersion("4.3");

    EXPECT_FALSE(engine->succeeded);
    EXPECT_EQ(engine->outcomeMessage(), "The device was disconnected");
    EXPECT_TRUE(host.statusMessages().isEmpty());
    EXPECT_TRUE(server().statisticsRows().empty());
}

// The session check at the start finds the device in its bootloader: the run
// ends there, sends no restart and leaves the links as the check left them.
TEST_F(UpdateRun, ADeviceRestartedSinceTheCheckIsLeftAlone)
{
    const auto device = addDevice();
    makeEngine();
    checkForUpdates();
    engine->sysexLink.requestBootloader();
    ASSERT_TRUE(device->waitUntilPresent(Sim::DeviceMode::bootloader, std::chrono::seconds(2)));
    ASSERT_TRUE(world->usb().waitUntilSettled());

    runUpdateToVersion("4.3");

    EXPECT_FALSE(engine->succeeded);
    EXPECT_EQ(engine->outcomeMessage(), "The device was restarted unexpectedly - please start over");
    EXPECT_TRUE(host.statusMessages().isEmpty());
    const auto commands = bootloaderCommands(*device);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), UsbProtocol::restartToFirmware), 0);
    EXPECT_EQ(device->mode(), Sim::DeviceMode::bootloader);
    EXPECT_TRUE(engine->bootloaderLink->connected);
    EXPECT_TRUE(engine->bootloaderLink->hasHandle());
    engine->closeUsbLinks();
}

TEST_F(UpdateRun, APageGarbledOnceInProgrammingIsSentAgainAndProgrammed)
{
    const auto device = addDevice();
    makeEngine();
    checkForUpdates();
    addFaultWhenProgrammingStarts(*device, Sim::Fault(Sim::FaultKind::crcMismatch));

    runUpdateToVersion("4.3");

    EXPECT_TRUE(engine->succeeded) << engine->errorMessage;
    EXPECT_EQ(device->recordedVersion(), FirmwareVersion::textToNumber("4.3"));
    // Five pages checked in verification, six in programming.
    const auto commands = bootloaderCommands(*device);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), UsbProtocol::checkCrc), 11);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), UsbProtocol::programPage), 5);
}

// The engine is kept for every run of the panel: a failed run leaves nothing
// behind that disturbs the next check and run.
TEST_F(UpdateRun, ARunAfterAFailedOneSucceeds)
{
    const auto device = addDevice();
    makeEngine();
    checkForUpdates();
    addFaultWhenProgrammingStarts(*device, Sim::Fault(Sim::FaultKind::crcMismatch).repeated(2));
    runUpdateToVersion("4.3");
    ASSERT_FALSE(engine->succeeded);
    ASSERT_TRUE(device->waitUntilPresent(Sim::DeviceMode::bootloader, std::chrono::seconds(2)));
    ASSERT_TRUE(world->usb().waitUntilSettled());

    host.onStatus({});
    checkForUpdates();
    runUpdateToVersion("4.3");

    EXPECT_TRUE(engine->succeeded) << engine->errorMessage;
    EXPECT_EQ(device->recordedVersion(), FirmwareVersion::textToNumber("4.3"));
    EXPECT_EQ(device->mode(), Sim::DeviceMode::firmware);
}
