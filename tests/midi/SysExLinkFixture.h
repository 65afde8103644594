#pragma once

#include "midi/MIDISysExComm.h"
#include "midi/ScriptedMidiPeer.h"
#include "midi/SysExProtocol.h"
#include "sim/midi/SimulatedMidiBackend.h"

#include <gtest/gtest.h>

namespace Varnel::Test
{
inline MidiBytes bytesOf(std::span<const std::uint8_t> bytes)
{
    return { bytes.begin(), bytes.end() };
}

inline const MidiBytes identifyRequest = bytesOf(SysExProtocol::identifyRequest);
inline const MidiBytes legacyIdentifyRequest = bytesOf(SysExProtocol::legacyIdentifyRequest);
inline const MidiBytes restartToBootloaderRequest = bytesOf(SysExProtocol::restartToBootloaderRequest);

// Simulated instruments on a simulated backend, and the SysEx link on top.
// The link reads the port lists when it is first asked for, so attach the
// peers before that.
class SysExLinkTest : public testing::Test
{
protected:
    ScriptedMidiPeer& attachPeer(const juce::String& portName, bool present = true)
    {
        peers.push_back(std::make_unique<ScriptedMidiPeer>(portName, present));
        backend.attachPeer(*peers.back());
        return *peers.back();
    }

    MIDISysExComm& link()
    {
        if (sysexLink == nullptr)
            sysexLink = std::make_unique<MIDISysExComm>(backend);
        return *sysexLink;
    }

    // Declared in this order so that the link goes first and the peers last.
    std::vector<std::unique_ptr<ScriptedMidiPeer>> peers;
    Sim::SimulatedMidiBackend backend;
    std::unique_ptr<MIDISysExComm> sysexLink;
};
} // namespace Varnel::Test
