/*
 * Assembles a simulated setup: a USB testbed, a simulated MIDI backend, instruments placed on
 * both, and optionally the firmware server with a repository, generated when none is given. The
 * testbed is made first, before any libusb context, and torn down after the instruments leave the
 * MIDI backend. Update jobs get their own MidiBackend object that forwards to the world's shared
 * one.
 */
#include "sim/world/SimulatedWorld.h"

#include "fwserver/DemoRepository.h"

namespace Varnel::Sim
{
namespace
{
// Hands every call to a backend owned elsewhere, so an update job can own "its"
// backend while the world keeps the instruments on one.
class ForwardingMidiBackend final : public MidiBackend
{
public:
    // Keeps only a reference, so the world's backend must outlive every forwarder it hands out.
    explicit ForwardingMidiBackend(MidiBackend& shared)
        : target(shared)
    {
    }

    juce::Array<juce::MidiDeviceInfo> getAvailableInputs() const override { return target.getAvailableInputs(); }
    juce::Array<juce::MidiDeviceInfo> getAvailableOutputs() const override { return target.getAvailableOutputs(); }
    std::unique_ptr<MidiInputPort> openInput(const juce::String& identifier, juce::MidiInputCallback& callback) override
    {
        return target.openInput(identifier, callback);
    }
    std::unique_ptr<MidiOutputPort> openOutput(const juce::String& identifier) override
    {
        return target.openOutput(identifier);
    }

private:
    MidiBackend& target;
};
} // namespace

SimulatedWorld::SimulatedWorld(WorldOptions options)
    : testbed(std::make_unique<UsbTestbed>())
    , midiBackend(std::make_unique<SimulatedMidiBackend>())
    , websiteBase(options.websiteBase)
{
    // Without the testbed, ready stays false and no server starts; with startServer off, the world
    // is ready without a server.
    if (!testbed->isReady())
    {
        problem = "the USB emulation could not start (is umockdev's preload library in place?)";
        return;
    }
    ready = !options.startServer || startServer(options);
}

SimulatedWorld::~SimulatedWorld()
{
    if (firmwareServer != nullptr)
        firmwareServer->stop();
    for (const auto& device : instruments)
        midiBackend->detachPeer(*device);
    // Instruments leave the MIDI backend before it goes; the testbed's slots also hold them, so
    // they live until the testbed is reset.
    midiBackend.reset();
    instruments.clear();
    testbed.reset();
    // Only a generated repository is deleted; one passed in through the options is left alone.
    if (generatedRepository != juce::File())
        generatedRepository.deleteRecursively();
}

bool SimulatedWorld::startServer(const WorldOptions& options)
{
    repository = options.repository;
    if (repository == juce::File())
    {
        // A random name: test processes running side by side must never share
        // (and delete) each other's repository.
        generatedRepository = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                  .getChildFile("varnel-demo-repository-" + juce::Uuid().toDashedString());
        // An empty result is taken as failure.
        if (Server::writeDemoRepository(generatedRepository).isEmpty())
        {
            problem = "could not write a demo repository into " + generatedRepository.getFullPathName();
            return false;
        }
        repository = generatedRepository;
    }

    firmwareServer = std::make_unique<Server::FirmwareServer>();
    firmwareServer->loadRepository(repository);
    juce::String reason;
    if (!firmwareServer->start(reason))
    {
        problem = "the firmware server could not start: " + reason;
        return false;
    }
    return true;
}

std::shared_ptr<SimulatedDevice> SimulatedWorld::addDevice(DeviceSettings settings, UsbAttachOptions usbOptions)
{
    auto device = std::make_shared<SimulatedDevice>(std::move(settings));
    instruments.push_back(device);
    midiBackend->attachPeer(*device);
    // Blocks until the bus has settled with the new device, or for up to 30 s.
    testbed->attach(device, usbOptions);
    return device;
}

ServerEndpoints SimulatedWorld::endpoints() const
{
    ServerEndpoints endpoints;
    // Empty when no server was started.
    endpoints.firmwareServerBase = firmwareServer != nullptr ? firmwareServer->baseUrl() : juce::String();
    endpoints.websiteBase = websiteBase;
    return endpoints;
}

std::unique_ptr<MidiBackend> SimulatedWorld::makeMidiBackend()
{
    return std::make_unique<ForwardingMidiBackend>(*midiBackend);
}
} // namespace Varnel::Sim
