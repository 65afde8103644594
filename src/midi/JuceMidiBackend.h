#pragma once

#include "midi/MidiBackend.h"

namespace Varnel
{
// The system's MIDI devices through JUCE's MidiInput and MidiOutput, one to
// one. This is the backend of the product. Where the system has no MIDI
// service at all (Linux without sound hardware) the lists are empty and
// nothing opens, without asking the system.
class JuceMidiBackend final : public MidiBackend
{
public:
    juce::Array<juce::MidiDeviceInfo> getAvailableInputs() const override;
    juce::Array<juce::MidiDeviceInfo> getAvailableOutputs() const override;

    std::unique_ptr<MidiInputPort> openInput(const juce::String& identifier,
                                             juce::MidiInputCallback& callback) override;
    std::unique_ptr<MidiOutputPort> openOutput(const juce::String& identifier) override;
};
} // namespace Varnel
