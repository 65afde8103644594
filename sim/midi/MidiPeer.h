#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

namespace Varnel::Sim
{
// The messages an instrument sends back for one message, and how long after
// it they leave.
struct MidiAnswer
{
    std::vector<std::vector<std::uint8_t>> messages;
    std::chrono::milliseconds delay{ 0 };
};

// What a simulated MIDI backend needs of a simulated instrument: whether its
// USB-MIDI ports are present right now, their name, and its answers to a
// message. The instrument's logic implements it; the backend knows nothing of
// the instrument beyond this.
class MidiPeer
{
public:
    virtual ~MidiPeer() = default;

    // The ports exist only while the instrument runs its normal firmware and
    // is attached.
    virtual bool midiPortsPresent() const = 0;

    // The ports' name; it begins with the model's display name.
    virtual juce::String midiPortName() const = 0;

    // A complete message sent to the instrument's input port (F0 ... F7 for
    // SysEx). Returns the complete messages the instrument sends back, in
    // order; empty when it stays silent. May change the instrument's mode
    // (the restart-into-bootloader request makes the ports go away).
    virtual std::vector<std::vector<std::uint8_t>> handleMidiMessage(std::span<const std::uint8_t> message) = 0;

    // The same, with the time the instrument takes to answer; an instrument
    // that answers at once need not override it. The transports call this.
    virtual MidiAnswer answerMidiMessage(std::span<const std::uint8_t> message)
    {
        return { handleMidiMessage(message), {} };
    }
};
} // namespace Varnel::Sim
