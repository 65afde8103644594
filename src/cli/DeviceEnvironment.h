#pragma once

#include "midi/MidiBackend.h"
#include "model/ServerEndpoints.h"

#include <memory>

namespace Varnel::Cli
{
// Where the devices and the firmware server are: the system's MIDI devices,
// USB bus and the built-in server, or a simulated world. It outlives every
// update engine made on it.
class DeviceEnvironment
{
public:
    virtual ~DeviceEnvironment() = default;

    virtual MidiBackend& midiBackend() = 0;
    virtual ServerEndpoints endpoints() const = 0;
};

// The product's surroundings: JUCE's MIDI devices and the system's USB bus.
std::unique_ptr<DeviceEnvironment> makeSystemEnvironment(const ServerEndpoints& endpoints);
} // namespace Varnel::Cli
