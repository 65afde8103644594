#pragma once

#include "midi/MIDISysExComm.h"
#include "midi/ScriptedMidiPeer.h"
#include "midi/SysExProtocol.h"
#include "sim/midi/SimulatedMidiBackend.h"

#include <BuildSettings.h>

#include <gtest/gtest.h>

namespace Varnel::Test
{
inline MidiBytes bytesOf(std::span<const std::uint8_t> bytes)
{
    return { bytes.begin(), bytes.end() };
}

// The requests as the instrument's firmware expects them: the fixed layout
// around the fixed bytes of the build's maker settings.
inline const MidiBytes identifyRequest{
    0xF0, 0x00, 0x3B, 0x6C, 0x09, BuildSettings::sysexIdentifyBytes[0], BuildSettings::sysexIdentifyBytes[1], 0xF7
};
inline const MidiBytes legacyIdentifyRequest{ 0xF0,
                                              BuildSettings::sysexLegacyIdentifyBytes[0],
                                              BuildSettings::sysexLegacyIdentifyBytes[1],
                                              BuildSettings::sysexLegacyIdentifyBytes[2],
                                              BuildSettings::sysexLegacyIdentifyBytes[3],
                                              0xF7 };
inline const MidiBytes restartToBootloaderRequest{
    0xF0, 0x00, 0x3B, 0x6C, 0x1E, BuildSettings::sysexRestartBytes[0], BuildSettings::sysexRestartBytes[1], 0xF7
};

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
