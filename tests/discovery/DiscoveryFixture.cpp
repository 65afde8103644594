/*
 * Sets up each discovery test: a simulated world started without its server, a MIDI backend made
 * from that world, and, once makeEngine runs, an update engine over both and the world's
 * endpoints. Devices are added before makeEngine. detect hands the current ports to the SysEx link
 * before detecting. openDeviceNodes counts this process's descriptors that point into the emulated
 * bus. The free functions each return a copy of the settings with one field changed.
 */
#include "DiscoveryFixture.h"

#include <filesystem>

namespace Varnel::Testing
{
namespace
{
Sim::WorldOptions worldWithoutServer()
{
    Sim::WorldOptions options;
    options.startServer = false;
    return options;
}
} // namespace

DiscoveryFixture::DiscoveryFixture()
    : world(std::make_unique<Sim::SimulatedWorld>(worldWithoutServer()))
    , midi(world->makeMidiBackend())
{
}

DiscoveryFixture::~DiscoveryFixture()
{
    // Every libusb user goes before the emulated bus.
    engine.reset();
    // The backend was made by the world, so it goes before the world does.
    midi.reset();
    world.reset();
}

std::shared_ptr<Sim::SimulatedDevice> DiscoveryFixture::addDevice(Sim::DeviceSettings settings)
{
    return world->addDevice(std::move(settings));
}

void DiscoveryFixture::makeEngine()
{
    ASSERT_TRUE(world->isReady()) << world->error();
    engine = std::make_unique<UpdateEngine>(host, *midi, world->endpoints());
}

DetectionResult DiscoveryFixture::detect()
{
    engine->sysexLink.refreshDeviceLists();
    return engine->detect();
}

int DiscoveryFixture::openDeviceNodes() const
{
    const std::filesystem::path nodes = world->usb().rootFolder() + "/dev/bus/usb";
    int count = 0;
    std::error_code error;
    // Each entry of /proc/self/fd is a symlink to what that descriptor holds open; if listing
    // fails, the iterator is empty and the count stays 0.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error))
    {
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        // error is set afresh by each read_symlink, so an unreadable entry is skipped alone; the
        // match is a plain prefix test on the path text.
        if (!error && target.string().starts_with(nodes.string()))
            ++count;
    }
    return count;
}

Sim::DeviceSettings tocca(std::uint16_t version)
{
    Sim::DeviceSettings settings;
    settings.model = DeviceType::tocca2;
    settings.firmwareVersion = version;
    return settings;
}

Sim::DeviceSettings pendulo(std::uint16_t version)
{
    Sim::DeviceSettings settings;
    settings.model = DeviceType::pendulo;
    settings.firmwareVersion = version;
    return settings;
}

Sim::DeviceSettings inBootloader(Sim::DeviceSettings settings)
{
    settings.startMode = Sim::DeviceMode::bootloader;
    return settings;
}

Sim::DeviceSettings withVendorInterface(Sim::DeviceSettings settings)
{
    settings.vendorInterface = true;
    return settings;
}
} // namespace Varnel::Testing
