// The --simulate mode: simulated instruments on the emulated USB bus and the
// simulated MIDI backend, and the reference server on loopback.
#include "cli/SimulationSupport.h"

#include "cli/SimulatedDeviceSettings.h"

#include "sim/usb/UsbEmulationEnvironment.h"
#include "sim/world/SimulatedWorld.h"

namespace Varnel::Cli
{
namespace
{
class SimulatedEnvironment final : public DeviceEnvironment
{
public:
    explicit SimulatedEnvironment(const SimulationRequest& request)
        : world(worldOptions(request))
        , serverBase(request.serverBase)
    {
        if (!world.isReady())
            return;
        for (const auto& device : request.setup.devices)
        {
            const auto instrument = world.addDevice(simulatedDeviceSettings(device));
            for (const auto& fault : simulatedDeviceFaults(device))
                instrument->addFault(fault);
        }
        backend = world.makeMidiBackend();
    }

    bool isReady() const { return world.isReady(); }
    const juce::String& problem() const { return world.error(); }

    MidiBackend& midiBackend() override { return *backend; }

    ServerEndpoints endpoints() const override
    {
        auto endpoints = world.endpoints();
        if (serverBase)
            endpoints.firmwareServerBase = *serverBase;
        return endpoints;
    }

private:
    static Sim::WorldOptions worldOptions(const SimulationRequest& request)
    {
        Sim::WorldOptions options;
        options.repository = request.repository;
        // Another server given: nothing to serve here.
        options.startServer = !request.serverBase.has_value();
        return options;
    }

    // The world goes last: every engine and this backend must be gone first.
    Sim::SimulatedWorld world;
    std::optional<juce::String> serverBase;
    std::unique_ptr<MidiBackend> backend;
};
} // namespace

bool simulationAvailable()
{
    return true;
}

void prepareSimulatedProcess(int argc, char** argv)
{
    Sim::ensureUsbEmulationPreloaded(argc, argv);
}

std::unique_ptr<DeviceEnvironment> makeSimulatedEnvironment(const SimulationRequest& request, juce::String& problem)
{
    auto environment = std::make_unique<SimulatedEnvironment>(request);
    if (!environment->isReady())
    {
        problem = "the simulation could not start: " + environment->problem();
        return nullptr;
    }
    return environment;
}
} // namespace Varnel::Cli
