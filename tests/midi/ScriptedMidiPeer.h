#pragma once

#include "sim/midi/MidiPeer.h"

#include <atomic>
#include <map>
#include <mutex>

namespace Varnel::Test
{
using MidiBytes = std::vector<std::uint8_t>;

// A simulated instrument that answers each request with fixed replies and
// stays silent for everything else. It records what it was sent.
class ScriptedMidiPeer final : public Sim::MidiPeer
{
public:
    explicit ScriptedMidiPeer(juce::String portName, bool present = true);

    void setPresent(bool present);

    // Replies, in order, to a message equal to the request (complete bytes),
    // sent that long after it.
    void replyTo(std::span<const std::uint8_t> request, std::vector<MidiBytes> replies,
                 std::chrono::milliseconds delay = {});

    std::vector<MidiBytes> receivedMessages() const;

    bool midiPortsPresent() const override;
    juce::String midiPortName() const override;
    std::vector<MidiBytes> handleMidiMessage(std::span<const std::uint8_t> message) override;
    Sim::MidiAnswer answerMidiMessage(std::span<const std::uint8_t> message) override;

private:
    const juce::String name;
    std::atomic<bool> portsPresent;

    mutable std::mutex lock;
    std::map<MidiBytes, Sim::MidiAnswer> script;
    std::vector<MidiBytes> received;
};

// Replies as the firmware builds them.
MidiBytes sysExOfData(const MidiBytes& data);

// A value as four four-bit digits, least significant first.
std::array<std::uint8_t, 4> fourBitDigits(std::uint16_t value);

// An identify reply from raw digits: four of the model, four of the version,
// then any further data bytes.
MidiBytes identifyReplyOfDigits(std::array<std::uint8_t, 4> modelDigits, std::array<std::uint8_t, 4> versionDigits,
                                const MidiBytes& furtherData = {});
MidiBytes identifyReply(int modelCode, std::uint16_t versionNumber);

// A legacy identify reply with the given number of data bytes, ending in the
// four version digits (minor low, minor high, major low, major high).
MidiBytes legacyReplyOfDigits(int dataLength, std::array<std::uint8_t, 4> lastFour);
MidiBytes legacyReply(int dataLength, int major, int minor);
} // namespace Varnel::Test
