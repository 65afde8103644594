/*
 * Tests of the simulated MIDI backend driven by scripted peers: which ports it lists, how sent
 * messages reach a peer, and how the peer's replies reach the callback of an opened, started
 * input. Each test attaches peers and opens ports by list index through openPortsAt, then sends
 * with send. It calls waitUntilRepliesDelivered before checking what the peer and a
 * RecordingCallback saw, so the checks don't race the backend's delivery thread. Presence changes,
 * detaching and injected open failures are covered as well.
 */
#include "sim/midi/SimulatedMidiBackend.h"
#include "midi/ScriptedMidiPeer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace Varnel::Test
{
namespace
{
using testing::ElementsAre;
using testing::IsEmpty;

// The peers are scripted to answer this exact byte sequence with answer.
const MidiBytes request{ 0xF0, 0x01, 0x02, 0xF7 };
const MidiBytes answer{ 0xF0, 0x03, 0xF7 };

// Records each delivered message and the thread that delivered it. The mutex is needed because
// delivery comes from a backend thread while the test thread reads.
class RecordingCallback final : public juce::MidiInputCallback
{
public:
    void handleIncomingMidiMessage(juce::MidiInput*, const juce::MidiMessage& message) override
    {
        const std::scoped_lock guard(lock);
        messages.emplace_back(message.getRawData(), message.getRawData() + message.getRawDataSize());
        // The thread id lets a test check that delivery happens off the test thread.
        threads.push_back(std::this_thread::get_id());
    }

    // Returns a copy under the lock, so the result stays stable after delivery continues.
    std::vector<MidiBytes> received() const
    {
        const std::scoped_lock guard(lock);
        return messages;
    }

    std::vector<std::thread::id> callingThreads() const
    {
        const std::scoped_lock guard(lock);
        return threads;
    }

private:
    mutable std::mutex lock;
    std::vector<MidiBytes> messages;
    std::vector<std::thread::id> threads;
};

juce::StringArray namesOf(const juce::Array<juce::MidiDeviceInfo>& ports)
{
    juce::StringArray names;
    for (const auto& port : ports)
        names.add(port.name);
    return names;
}

struct OpenPorts
{
    std::unique_ptr<MidiInputPort> input;
    std::unique_ptr<MidiOutputPort> output;
};

// The same index is used in both lists, which pairs the input and output of one peer because both
// lists follow attach order, as the listing test checks by name.
OpenPorts openPortsAt(Sim::SimulatedMidiBackend& backend, int index, juce::MidiInputCallback& callback)
{
    return { backend.openInput(backend.getAvailableInputs()[index].identifier, callback),
             backend.openOutput(backend.getAvailableOutputs()[index].identifier) };
}

void send(MidiOutputPort& output, const MidiBytes& bytes)
{
    output.sendMessageNow(juce::MidiMessage(bytes.data(), static_cast<int>(bytes.size())));
}

TEST(SimulatedMidiBackend, ListsShowEachPresentPeerAsInputAndOutputOfItsName)
{
    ScriptedMidiPeer first("Pendulo MIDI");
    ScriptedMidiPeer second("Tocca II MIDI");
    // The absent peer is attached between the other two; the expected lists keep attach order and
    // simply skip it.
    ScriptedMidiPeer absent("Pendulo gone", false);
    Sim::SimulatedMidiBackend backend;
    backend.attachPeer(first);
    backend.attachPeer(absent);
    backend.attachPeer(second);

    const auto inputs = backend.getAvailableInputs();
    const auto outputs = backend.getAvailableOutputs();
    EXPECT_EQ(namesOf(inputs), juce::StringArray({ "Pendulo MIDI", "Tocca II MIDI" }));
    EXPECT_EQ(namesOf(outputs), juce::StringArray({ "Pendulo MIDI", "Tocca II MIDI" }));

    juce::StringArray identifiers;
    for (const auto& port : inputs)
        identifiers.addIfNotAlreadyThere(port.identifier);
    for (const auto& port : outputs)
        identifiers.addIfNotAlreadyThere(port.identifier);
    // Four distinct identifiers: no input shares one with an output, and the two peers differ.
    EXPECT_EQ(identifiers.size(), 4);
}

TEST(SimulatedMidiBackend, PortsComeAndGoWithThePeer)
{
    ScriptedMidiPeer peer("Pendulo", false);
    Sim::SimulatedMidiBackend backend;
    backend.attachPeer(peer);
    // Presence is read when the lists are built, so setPresent(true) makes the ports appear
    // without attaching again.
    EXPECT_TRUE(backend.getAvailableOutputs().isEmpty());

    peer.setPresent(true);
    EXPECT_EQ(namesOf(backend.getAvailableOutputs()), juce::StringArray("Pendulo"));
    EXPECT_EQ(namesOf(backend.getAvailableInputs()), juce::StringArray("Pendulo"));

    backend.detachPeer(peer);
    EXPECT_TRUE(backend.getAvailableOutputs().isEmpty());
    EXPECT_TRUE(backend.getAvailableInputs().isEmpty());
}

TEST(SimulatedMidiBackend, RepliesReachAStartedInputOnAnotherThread)
{
    ScriptedMidiPeer peer("Pendulo");
    peer.replyTo(request, { answer });
    Sim::SimulatedMidiBackend backend;
    backend.attachPeer(peer);
    RecordingCallback callback;
    const auto ports = openPortsAt(backend, 0, callback);
    ASSERT_NE(ports.input, nullptr);
    ASSERT_NE(ports.output, nullptr);

    ports.input->start();
    send(*ports.output, request);
    // Blocks until pending replies are handed to the input, so the checks below see the final
    // state.
    backend.waitUntilRepliesDelivered();

    EXPECT_THAT(peer.receivedMessages(), ElementsAre(request));
    EXPECT_THAT(callback.received(), ElementsAre(answer));
    ASSERT_EQ(callback.callingThreads().size(), 1u);
    // Delivery must come from a backend thread, not from the thread that sent the request.
    EXPECT_NE(callback.callingThreads().front(), std::this_thread::get_id());
}

// A late answer holds up the answers behind it, as on a cable.
TEST(SimulatedMidiBackend, ALateReplyComesAfterItsDelayAndTheRepliesKeepTheirOrder)
{
    const MidiBytes secondRequest{ 0xF0, 0x05, 0xF7 };
    const MidiBytes secondAnswer{ 0xF0, 0x06, 0xF7 };
    ScriptedMidiPeer peer("Pendulo");
    constexpr auto delay = std::chrono::milliseconds(300);
    peer.replyTo(request, { answer }, delay);
    peer.replyTo(secondRequest, { secondAnswer });
    Sim::SimulatedMidiBackend backend;
    backend.attachPeer(peer);
    RecordingCallback callback;
    const auto ports = openPortsAt(backend, 0, callback);
    ports.input->start();

    // The clock starts before sending, so the elapsed time covers the whole delay. The second
    // answer has no delay but must still arrive after the first.
    const auto sent = std::chrono::steady_clock::now();
    send(*ports.output, request);
    send(*ports.output, secondRequest);
    backend.waitUntilRepliesDelivered();

    EXPECT_GE(std::chrono::steady_clock::now() - sent, delay);
    EXPECT_THAT(callback.received(), ElementsAre(answer, secondAnswer));
}

TEST(SimulatedMidiBackend, RepliesToAStoppedInputAreDropped)
{
    ScriptedMidiPeer peer("Pendulo");
    peer.replyTo(request, { answer });
    Sim::SimulatedMidiBackend backend;
    backend.attachPeer(peer);
    RecordingCallback callback;
    const auto ports = openPortsAt(backend, 0, callback);

    // The output works regardless of the input's state: the peer records both requests, but
    // neither reply reaches the callback.
    send(*ports.output, request); // never started
    ports.input->start();
    ports.input->stop();
    send(*ports.output, request); // started and stopped again
    backend.waitUntilRepliesDelivered();

    EXPECT_EQ(peer.receivedMessages().size(), 2u);
    EXPECT_THAT(callback.received(), IsEmpty());
}

TEST(SimulatedMidiBackend, RepliesGoOnlyToTheInputsOfTheAnsweringPeer)
{
    ScriptedMidiPeer first("Pendulo A");
    ScriptedMidiPeer second("Pendulo B");
    first.replyTo(request, { answer });
    Sim::SimulatedMidiBackend backend;
    backend.attachPeer(first);
    backend.attachPeer(second);
    RecordingCallback firstCallback;
    RecordingCallback secondCallback;
    const auto firstPorts = openPortsAt(backend, 0, firstCallback);
    // Index 1 is the second attached peer, because the lists follow attach order.
    const auto secondPorts = openPortsAt(backend, 1, secondCallback);
    firstPorts.input->start();
    secondPorts.input->start();

    // Sending to the unscripted peer first checks that its silence doesn't pick up the other
    // peer's reply.
    send(*secondPorts.output, request);
    send(*firstPorts.output, request);
    backend.waitUntilRepliesDelivered();

    EXPECT_THAT(first.receivedMessages(), ElementsAre(request));
    EXPECT_THAT(second.receivedMessages(), ElementsAre(request));
    EXPECT_THAT(firstCallback.received(), ElementsAre(answer));
    EXPECT_THAT(secondCallback.received(), IsEmpty());
}

TEST(SimulatedMidiBackend, OpenPortsOfAVanishedOrDetachedPeerCarryNothing)
{
    ScriptedMidiPeer peer("Tocca II");
    peer.replyTo(request, { answer });
    Sim::SimulatedMidiBackend backend;
    backend.attachPeer(peer);
    RecordingCallback callback;
    const auto ports = openPortsAt(backend, 0, callback);
    ports.input->start();

    // While the peer is absent, the already open output passes nothing to it, so not even the
    // request is recorded.
    peer.setPresent(false);
    send(*ports.output, request);
    backend.waitUntilRepliesDelivered();
    EXPECT_THAT(peer.receivedMessages(), IsEmpty());

    peer.setPresent(true);
    // Presence is restored before detaching, so only the detach explains the silence that follows.
    backend.detachPeer(peer);
    send(*ports.output, request);
    backend.waitUntilRepliesDelivered();
    EXPECT_THAT(peer.receivedMessages(), IsEmpty());
    EXPECT_THAT(callback.received(), IsEmpty());
}

TEST(SimulatedMidiBackend, OpeningFailsForMissingPortsAndOnRequest)
{
    ScriptedMidiPeer peer("Pendulo");
    Sim::SimulatedMidiBackend backend;
    backend.attachPeer(peer);
    RecordingCallback callback;
    const auto inputIdentifier = backend.getAvailableInputs()[0].identifier;
    const auto outputIdentifier = backend.getAvailableOutputs()[0].identifier;

    EXPECT_EQ(backend.openOutput("no such port"), nullptr);
    // An output's identifier never opens an input.
    EXPECT_EQ(backend.openInput(outputIdentifier, callback), nullptr);

    backend.setOutputOpenFails(peer, true);
    EXPECT_EQ(backend.openOutput(outputIdentifier), nullptr);
    // Failure is set per direction: a failing output still lets the input open.
    EXPECT_NE(backend.openInput(inputIdentifier, callback), nullptr);
    backend.setInputOpenFails(peer, true);
    EXPECT_EQ(backend.openInput(inputIdentifier, callback), nullptr);
    backend.setOutputOpenFails(peer, false);
    backend.setInputOpenFails(peer, false);

    // With both failure switches off again, absence alone makes opening fail, even with
    // identifiers read while the peer was present.
    peer.setPresent(false);
    EXPECT_EQ(backend.openOutput(outputIdentifier), nullptr);
    EXPECT_EQ(backend.openInput(inputIdentifier, callback), nullptr);
}
} // namespace
} // namespace Varnel::Test
