#include "support/EngineTestHost.h"
#include "support/JobThread.h"

#include "sim/world/SimulatedWorld.h"
#include "update/UpdateEngine.h"

#include <gtest/gtest.h>

using namespace Varnel;
using namespace Varnel::Testing;

TEST(OnlineUpdate, FromUsbMidiToTheOfferedVersion)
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
