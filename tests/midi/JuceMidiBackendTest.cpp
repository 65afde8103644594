#include "midi/JuceMidiBackend.h"
#include "midi/MIDISysExComm.h"

#include <gtest/gtest.h>

namespace Varnel::Test
{
namespace
{
// Runs against the machine's real MIDI system; a build machine has no Varnel
// device attached, and usually no MIDI at all.
TEST(JuceMidiBackend, PortsThatDoNotExistFailToOpen)
{
    JuceMidiBackend backend;
    struct IgnoringCallback final : juce::MidiInputCallback
    {
        void handleIncomingMidiMessage(juce::MidiInput*, const juce::MidiMessage&) override {}
    } callback;

    EXPECT_EQ(backend.openOutput("no such port"), nullptr);
    EXPECT_EQ(backend.openInput("no such port", callback), nullptr);
}

TEST(JuceMidiBackend, WithoutADeviceTheLinkFindsNothing)
{
    JuceMidiBackend backend;
    MIDISysExComm link(backend);

    EXPECT_FALSE(link.openDevice());
    EXPECT_FALSE(link.isConnected());
    EXPECT_EQ(link.getMatchingOutputCount(), 0);

    std::uint16_t version = 0;
    auto model = DeviceType::invalid;
    EXPECT_FALSE(link.identify(version, model));
}
} // namespace
} // namespace Varnel::Test
