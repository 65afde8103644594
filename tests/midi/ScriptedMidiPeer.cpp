#include "midi/ScriptedMidiPeer.h"

#include <algorithm>

namespace Varnel::Test
{
ScriptedMidiPeer::ScriptedMidiPeer(juce::String portName, bool present)
    : name(std::move(portName))
    , portsPresent(present)
{
}

void ScriptedMidiPeer::setPresent(bool present)
{
    // portsPresent is atomic, so this takes no lock; the flag only changes what midiPortsPresent
    // reports.
    portsPresent = present;
}

void ScriptedMidiPeer::replyTo(std::span<const std::uint8_t> request, std::vector<MidiBytes> replies,
                               std::chrono::milliseconds delay)
{
    const std::scoped_lock guard(lock);
    // Assigning replaces any earlier script for the same request, so the last call wins. The key
    // is the whole message including F0 and F7, so a request that differs in any byte stays
    // unanswered.
    script[MidiBytes(request.begin(), request.end())] = { std::move(replies), delay };
}

std::vector<MidiBytes> ScriptedMidiPeer::receivedMessages() const
{
    const std::scoped_lock guard(lock);
    // Returns a copy taken under the lock, so the caller can inspect it while another thread keeps
    // appending.
    return received;
}

bool ScriptedMidiPeer::midiPortsPresent() const
{
    return portsPresent;
}

juce::String ScriptedMidiPeer::midiPortName() const
{
    return name;
}

std::vector<MidiBytes> ScriptedMidiPeer::handleMidiMessage(std::span<const std::uint8_t> message)
{
    // Keeps only the reply messages and drops the scripted delay; the message is still recorded by
    // answerMidiMessage.
    return answerMidiMessage(message).messages;
}

Sim::MidiAnswer ScriptedMidiPeer::answerMidiMessage(std::span<const std::uint8_t> message)
{
    const std::scoped_lock guard(lock);
    MidiBytes request(message.begin(), message.end());
    // Every message is recorded before the lookup, whether it is answered or not.
    received.push_back(request);
    const auto found = script.find(request);
    // An unmatched request gets a value-initialised MidiAnswer rather than an error.
    return found == script.end() ? Sim::MidiAnswer{} : found->second;
}

MidiBytes sysExOfData(const MidiBytes& data)
{
    // Data {0x01, 0x02} becomes F0 01 02 F7; the data bytes are not checked.
    MidiBytes message{ 0xF0 };
    message.insert(message.end(), data.begin(), data.end());
    message.push_back(0xF7);
    return message;
}

std::array<std::uint8_t, 4> fourBitDigits(std::uint16_t value)
{
    // Example: 0x1234 gives {4, 3, 2, 1}.
    return { static_cast<std::uint8_t>(value & 0xF), static_cast<std::uint8_t>((value >> 4) & 0xF),
             static_cast<std::uint8_t>((value >> 8) & 0xF), static_cast<std::uint8_t>((value >> 12) & 0xF) };
}

MidiBytes identifyReplyOfDigits(std::array<std::uint8_t, 4> modelDigits, std::array<std::uint8_t, 4> versionDigits,
                                const MidiBytes& furtherData)
{
    MidiBytes data(modelDigits.begin(), modelDigits.end());
    data.insert(data.end(), versionDigits.begin(), versionDigits.end());
    data.insert(data.end(), furtherData.begin(), furtherData.end());
    return sysExOfData(data);
}

MidiBytes identifyReply(int modelCode, std::uint16_t versionNumber)
{
    // modelCode is cut to 16 bits first, so only its low four digits appear in the reply.
    return identifyReplyOfDigits(fourBitDigits(static_cast<std::uint16_t>(modelCode)), fourBitDigits(versionNumber));
}

MidiBytes legacyReplyOfDigits(int dataLength, std::array<std::uint8_t, 4> lastFour)
{
    // Filler that would read as another version if the wrong bytes were taken.
    MidiBytes data(static_cast<std::size_t>(dataLength), 0x7F);
    // Overwrites the last four filler bytes, so dataLength must be at least 4.
    std::copy(lastFour.begin(), lastFour.end(), data.end() - 4);
    return sysExOfData(data);
}

MidiBytes legacyReply(int dataLength, int major, int minor)
{
    // Major 0x12 and minor 0x34 give {4, 3, 2, 1}. The high halves are not masked, so only values
    // up to 0xFF give four-bit digits.
    return legacyReplyOfDigits(dataLength,
                               { static_cast<std::uint8_t>(minor & 0xF), static_cast<std::uint8_t>(minor >> 4),
                                 static_cast<std::uint8_t>(major & 0xF), static_cast<std::uint8_t>(major >> 4) });
}
} // namespace Varnel::Test
