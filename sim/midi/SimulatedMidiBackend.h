#pragma once

#include "midi/MidiBackend.h"
#include "sim/midi/MidiPeer.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Varnel::Sim
{
// A MidiBackend that serves simulated instruments (MidiPeer) instead of the
// system's MIDI devices.
//
// Each attached peer whose ports are present shows one input and one output
// port, both with the peer's port name and with identifiers unique to the
// peer. A message sent on an open output goes to the peer at once, on the
// sender's thread; the peer's replies reach every open input of that peer on
// the backend's own delivery thread, as a MIDI input thread would deliver
// them, and only while that input is started (as with JUCE's inputs, a
// callback already under way when stop is called may still finish; closing
// the port waits for it). An open port of a peer whose
// ports have gone, or that was detached, sends and receives nothing.
//
// The backend must outlive the ports it opened; peers must stay alive until
// they are detached (or the backend is gone).
class SimulatedMidiBackend final : public MidiBackend
{
public:
    SimulatedMidiBackend();
    ~SimulatedMidiBackend() override;

    SimulatedMidiBackend(const SimulatedMidiBackend&) = delete;
    SimulatedMidiBackend& operator=(const SimulatedMidiBackend&) = delete;

    // Peers are listed in the order they were attached.
    void attachPeer(MidiPeer& peer);

    // After this returns the backend never calls the peer again.
    void detachPeer(MidiPeer& peer);

    // Makes opening the peer's output or input fail, as a port held by another
    // program does.
    void setOutputOpenFails(const MidiPeer& peer, bool fails);
    void setInputOpenFails(const MidiPeer& peer, bool fails);

    // Returns once every reply produced so far has been delivered or dropped.
    void waitUntilRepliesDelivered();

    juce::Array<juce::MidiDeviceInfo> getAvailableInputs() const override;
    juce::Array<juce::MidiDeviceInfo> getAvailableOutputs() const override;

    std::unique_ptr<MidiInputPort> openInput(const juce::String& identifier,
                                             juce::MidiInputCallback& callback) override;
    std::unique_ptr<MidiOutputPort> openOutput(const juce::String& identifier) override;

private:
    struct PeerSlot;
    struct InputState;
    class InputPort;
    class OutputPort;

    struct Delivery
    {
        std::shared_ptr<InputState> input;
        juce::MidiMessage message;
        // Not before then; a later delivery waits behind it, as on a cable.
        std::chrono::steady_clock::time_point due;
    };

    enum class Direction
    {
        input,
        output
    };

    juce::Array<juce::MidiDeviceInfo> listPorts(Direction direction) const;
    std::shared_ptr<PeerSlot> findOpenableSlot(const juce::String& identifier, Direction direction) const;
    std::shared_ptr<PeerSlot> findSlot(const MidiPeer& peer) const;
    void sendToPeer(const std::shared_ptr<PeerSlot>& slot, const juce::MidiMessage& message);
    void queueReplies(const std::shared_ptr<PeerSlot>& slot, const MidiAnswer& answer);
    void closeInput(const std::shared_ptr<InputState>& input);
    void deliverReplies();

    mutable std::mutex lock;
    std::vector<std::shared_ptr<PeerSlot>> slots;
    std::vector<std::shared_ptr<InputState>> openInputs;
    int nextSerial = 1;

    std::deque<Delivery> pendingDeliveries;
    int deliveriesUnderWay = 0;
    bool stopping = false;
    std::condition_variable deliveriesChanged;
    std::thread deliveryThread;
};
} // namespace Varnel::Sim
