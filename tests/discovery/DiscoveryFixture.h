#pragma once

// Instruments on the emulated USB bus and the simulated MIDI backend, without
// a firmware server, and one update engine that looks for them.
#include "support/EngineTestHost.h"

#include "sim/world/SimulatedWorld.h"
#include "update/UpdateEngine.h"

#include <gtest/gtest.h>

#include <memory>

namespace Varnel::Testing
{
class DiscoveryFixture : public ::testing::Test
{
protected:
    DiscoveryFixture();
    ~DiscoveryFixture() override;

    std::shared_ptr<Sim::SimulatedDevice> addDevice(Sim::DeviceSettings settings);

    // Makes the engine; call after the devices present at its start are added.
    void makeEngine();

    // Hands the SysEx link the MIDI ports of the moment, as its device-list
    // watcher would, then detects.
    DetectionResult detect();

    // Device nodes of the emulated bus that this process holds open, the
    // emulation's own included: a link that holds a device adds one.
    int openDeviceNodes() const;

    std::unique_ptr<Sim::SimulatedWorld> world;
    EngineTestHost host;
    std::unique_ptr<MidiBackend> midi;
    std::unique_ptr<UpdateEngine> engine;
};

Sim::DeviceSettings tocca(std::uint16_t version = FirmwareVersion::textToNumber("4.2"));
Sim::DeviceSettings pendulo(std::uint16_t version = FirmwareVersion::textToNumber("4.2"));
Sim::DeviceSettings inBootloader(Sim::DeviceSettings settings);
Sim::DeviceSettings withVendorInterface(Sim::DeviceSettings settings);
} // namespace Varnel::Testing
