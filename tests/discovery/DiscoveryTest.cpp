#include "support/EngineTestHost.h"
#include "support/MessageLoop.h"

#include "sim/world/SimulatedWorld.h"
#include "update/UpdateEngine.h"

#include <gtest/gtest.h>

using namespace Varnel;
using namespace Varnel::Testing;

namespace
{
Sim::WorldOptions worldWithoutServer()
{
    Sim::WorldOptions options;
    options.startServer = false;
    return options;
}

class DiscoveryTest : public ::testing::Test
{
protected:
    Sim::SimulatedWorld world{ worldWithoutServer() };
    EngineTestHost host;
    std::unique_ptr<MidiBackend> midi = world.makeMidiBackend();
    std::unique_ptr<UpdateEngine> engine;

    void makeEngine()
    {
        ASSERT_TRUE(world.isReady()) << world.error();
        engine = std::make_unique<UpdateEngine>(host, *midi, world.endpoints());
    }

    // Lets the SysEx link's device-list watcher see the current ports.
    void settleMidiLists()
    {
        Varnel::Test::runMessageLoopUntil([] { return false; }, 250);
    }

    void TearDown() override { engine.reset(); }
};
} // namespace

TEST_F(DiscoveryTest, NothingAttached)
{
    makeEngine();
    const auto result = engine->detect();
    EXPECT_EQ(result.deviceType, DeviceType::invalid);
    EXPECT_FALSE(result.hasCommunicationError);
    EXPECT_FALSE(result.hasMultipleDevices);
    EXPECT_EQ(engine->errorMessage, "No device found");
}

TEST_F(DiscoveryTest, UsbMidiOnly)
{
    Sim::DeviceSettings settings;
    settings.model = DeviceType::tocca2;
    settings.firmwareVersion = FirmwareVersion::textToNumber("3.1");
    world.addDevice(settings);
    makeEngine();
    settleMidiLists();

    const auto result = engine->detect();
    EXPECT_EQ(result.deviceType, DeviceType::tocca2);
    EXPECT_EQ(result.firmwareVersion.text, "3.1");
    EXPECT_FALSE(result.inBootloader);
    EXPECT_EQ(engine->connectionKind, ConnectionKind::usbMidi);
}
