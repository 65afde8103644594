#pragma once

// A whole simulated setup for tests, demos and the headless front end's
// simulate mode: instruments on an emulated USB bus (real libusb through
// umockdev) and on a simulated MIDI backend, and the reference firmware
// server on loopback serving a firmware repository.
//
// The process must have called ensureUsbEmulationPreloaded() at the start of
// main(). Make the world before any update engine (any libusb context) and
// destroy every engine before the world.
#include "sim/device/SimulatedDevice.h"
#include "sim/midi/SimulatedMidiBackend.h"
#include "sim/usb/UsbTestbed.h"

#include "fwserver/FirmwareServer.h"
#include "model/ServerEndpoints.h"

#include <memory>
#include <vector>

namespace Varnel::Sim
{
struct WorldOptions
{
    // The firmware repository to serve; none: a generated demo repository in
    // a temporary folder that goes with the world.
    juce::File repository;
    bool startServer = true;
    // The web site's base address the application is handed; nothing is
    // served there, the desktop seam records what is opened.
    juce::String websiteBase = "https://www.varnel.example/";
};

class SimulatedWorld
{
public:
    explicit SimulatedWorld(WorldOptions options = {});
    ~SimulatedWorld();

    SimulatedWorld(const SimulatedWorld&) = delete;
    SimulatedWorld& operator=(const SimulatedWorld&) = delete;

    // False when the USB emulation or the server could not start; error()
    // says why.
    bool isReady() const { return ready; }
    const juce::String& error() const { return problem; }

    // A new instrument, on the USB bus and on the MIDI backend at once.
    std::shared_ptr<SimulatedDevice> addDevice(DeviceSettings settings, UsbAttachOptions usbOptions = {});
    const std::vector<std::shared_ptr<SimulatedDevice>>& devices() const { return instruments; }

    UsbTestbed& usb() { return *testbed; }
    SimulatedMidiBackend& midi() { return *midiBackend; }
    Server::FirmwareServer& server() { return *firmwareServer; }

    // The server and web-site bases to hand an engine or the application.
    ServerEndpoints endpoints() const;

    // A MIDI backend for one update job: it serves this world's instruments.
    // The world must outlive it.
    std::unique_ptr<MidiBackend> makeMidiBackend();

    // The folder the server's repository came from.
    const juce::File& repositoryFolder() const { return repository; }

private:
    bool startServer(const WorldOptions& options);

    std::unique_ptr<UsbTestbed> testbed;
    std::unique_ptr<SimulatedMidiBackend> midiBackend;
    std::unique_ptr<Server::FirmwareServer> firmwareServer;
    std::vector<std::shared_ptr<SimulatedDevice>> instruments;
    juce::File repository;
    juce::File generatedRepository;
    juce::String websiteBase;
    juce::String problem;
    bool ready = false;
};
} // namespace Varnel::Sim
