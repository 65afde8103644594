#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>

namespace Varnel
{
// An open MIDI input port. Incoming messages reach the callback given when
// the port was opened, on the backend's own input thread, and only while the
// port is started; what arrives while it is stopped is dropped. A callback
// already under way when stop is called may still finish; once the port is
// destroyed none runs. The callback's source argument may be null: a port need
// not be a juce::MidiInput.
class MidiInputPort
{
public:
    virtual ~MidiInputPort() = default;

    virtual void start() = 0;
    virtual void stop() = 0;
};

// An open MIDI output port.
class MidiOutputPort
{
public:
    virtual ~MidiOutputPort() = default;

    // Sends at once, bypassing any queue.
    virtual void sendMessageNow(const juce::MidiMessage& message) = 0;
};

// The system's MIDI devices as the SysEx link sees them: the port lists and
// opening a port by its identifier. The product uses JuceMidiBackend; tests and
// demos serve simulated instruments through the same interface. A backend must
// outlive every port it opened.
class MidiBackend
{
public:
    virtual ~MidiBackend() = default;

    virtual juce::Array<juce::MidiDeviceInfo> getAvailableInputs() const = 0;
    virtual juce::Array<juce::MidiDeviceInfo> getAvailableOutputs() const = 0;

    // Null when the port cannot be opened. The callback must outlive the port.
    virtual std::unique_ptr<MidiInputPort> openInput(const juce::String& identifier,
                                                     juce::MidiInputCallback& callback) = 0;
    virtual std::unique_ptr<MidiOutputPort> openOutput(const juce::String& identifier) = 0;
};
} // namespace Varnel
