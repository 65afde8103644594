/*
 * Simulates a MIDI backend whose ports belong to attached MidiPeer objects instead of hardware.
 * Each attached peer gets a shared slot with its own input and output identifiers. Output ports
 * call the peer at once through that slot, and its answers are queued with a due time for every
 * input open on the same slot. One delivery thread hands each due reply to its input's callback
 * outside the backend lock, while holding the input's own lock, so closing an input waits for a
 * callback under way. The backend lock guards the slot list, the open inputs and the pending
 * deliveries, and each slot's callLock makes calls into its peer one at a time.
 */
#include "sim/midi/SimulatedMidiBackend.h"

#include <algorithm>
#include <atomic>
#include <optional>

namespace Varnel::Sim
{
// One attached peer. Every call into the peer goes through here, one at a
// time, so that a peer need not be safe against concurrent calls and a
// detached peer is never called again.
struct SimulatedMidiBackend::PeerSlot
{
    // The serial makes the identifiers unique per attach, so a peer that is detached and attached
    // again gets new identifiers.
    PeerSlot(MidiPeer& attachedPeer, int serial)
        : inputIdentifier("sim-midi-in-" + juce::String(serial))
        , outputIdentifier("sim-midi-out-" + juce::String(serial))
        , peer(&attachedPeer)
    {
    }

    bool holds(const MidiPeer& candidate)
    {
        const std::scoped_lock guard(callLock);
        return peer == &candidate;
    }

    std::optional<juce::String> presentPortName()
    {
        const std::scoped_lock guard(callLock);
        // No name is returned while the peer is detached or its ports are absent, so listPorts
        // leaves the slot out.
        if (peer == nullptr || !peer->midiPortsPresent())
            return std::nullopt;
        return peer->midiPortName();
    }

    bool portsPresent()
    {
        const std::scoped_lock guard(callLock);
        return peer != nullptr && peer->midiPortsPresent();
    }

    MidiAnswer handleMessage(std::span<const std::uint8_t> message)
    {
        const std::scoped_lock guard(callLock);
        // A detached peer, or one whose ports are gone, gets no message and gives no answer.
        if (peer == nullptr || !peer->midiPortsPresent())
            return {};
        return peer->answerMidiMessage(message);
    }

    void detach()
    {
        const std::scoped_lock guard(callLock);
        // Takes callLock, so it waits for any call under way. After it, ports that still hold this
        // slot never reach the peer again.
        peer = nullptr;
    }

    const juce::String inputIdentifier;
    const juce::String outputIdentifier;

    // Guarded by the backend's lock.
    bool outputOpenFails = false;
    bool inputOpenFails = false;

private:
    std::mutex callLock;
    MidiPeer* peer; // null once detached
};

// An open input. As with JUCE's inputs, stop only keeps further messages
// away, while a callback already under way may still finish; closing waits for
// it (the lock is held while a message is handed over), so once a port is
// gone its callback is never called again.
struct SimulatedMidiBackend::InputState
{
    InputState(std::shared_ptr<PeerSlot> peerSlot, juce::MidiInputCallback& inputCallback)
        : slot(std::move(peerSlot))
        , callback(inputCallback)
    {
    }

    const std::shared_ptr<PeerSlot> slot;
    juce::MidiInputCallback& callback;
    // Atomic because start and stop change it without the input's lock; the delivery thread reads
    // it under that lock.
    std::atomic<bool> started = false;
    std::mutex lock;
    bool closed = false; // guarded by lock
};

class SimulatedMidiBackend::InputPort final : public MidiInputPort
{
public:
    InputPort(SimulatedMidiBackend& owner, std::shared_ptr<InputState> inputState)
        : backend(owner)
        , state(std::move(inputState))
    {
    }

    // Closing goes through the backend so that the input leaves openInputs and no further replies
    // are queued for it.
    ~InputPort() override { backend.closeInput(state); }

    InputPort(const InputPort&) = delete;
    InputPort& operator=(const InputPort&) = delete;

    void start() override { state->started = true; }
    void stop() override { state->started = false; }

private:
    SimulatedMidiBackend& backend;
    const std::shared_ptr<InputState> state;
};

class SimulatedMidiBackend::OutputPort final : public MidiOutputPort
{
public:
    OutputPort(SimulatedMidiBackend& owner, std::shared_ptr<PeerSlot> peerSlot)
        : backend(owner)
        , slot(std::move(peerSlot))
    {
    }

    // The peer runs in the caller's thread, but its replies reach inputs later, on the delivery
    // thread.
    void sendMessageNow(const juce::MidiMessage& message) override { backend.sendToPeer(slot, message); }

private:
    SimulatedMidiBackend& backend;
    const std::shared_ptr<PeerSlot> slot;
};

SimulatedMidiBackend::SimulatedMidiBackend()
    : deliveryThread([this] { deliverReplies(); })
{
}

SimulatedMidiBackend::~SimulatedMidiBackend()
{
    {
        const std::scoped_lock guard(lock);
        // Setting stopping makes deliverReplies return and releases any waitUntilRepliesDelivered.
        // Deliveries still queued are dropped.
        stopping = true;
    }
    deliveriesChanged.notify_all();
    deliveryThread.join();
}

void SimulatedMidiBackend::attachPeer(MidiPeer& peer)
{
    const std::scoped_lock guard(lock);
    // Attaching a peer that is already attached does nothing.
    const bool attached = std::any_of(slots.begin(), slots.end(), [&](const auto& slot) { return slot->holds(peer); });
    if (!attached)
        slots.push_back(std::make_shared<PeerSlot>(peer, nextSerial++));
}

void SimulatedMidiBackend::detachPeer(MidiPeer& peer)
{
    const std::scoped_lock guard(lock);
    const auto found = std::find_if(slots.begin(), slots.end(), [&](const auto& slot) { return slot->holds(peer); });
    if (found == slots.end())
        return;
    (*found)->detach();
    slots.erase(found);
}

std::shared_ptr<SimulatedMidiBackend::PeerSlot> SimulatedMidiBackend::findSlot(const MidiPeer& peer) const
{
    // Callers hold the backend lock; both setters do.
    const auto found = std::find_if(slots.begin(), slots.end(), [&](const auto& slot) { return slot->holds(peer); });
    return found == slots.end() ? nullptr : *found;
}

void SimulatedMidiBackend::setOutputOpenFails(const MidiPeer& peer, bool fails)
{
    const std::scoped_lock guard(lock);
    if (const auto slot = findSlot(peer))
        slot->outputOpenFails = fails;
}

void SimulatedMidiBackend::setInputOpenFails(const MidiPeer& peer, bool fails)
{
    const std::scoped_lock guard(lock);
    if (const auto slot = findSlot(peer))
        slot->inputOpenFails = fails;
}

juce::Array<juce::MidiDeviceInfo> SimulatedMidiBackend::getAvailableInputs() const
{
    return listPorts(Direction::input);
}

juce::Array<juce::MidiDeviceInfo> SimulatedMidiBackend::getAvailableOutputs() const
{
    return listPorts(Direction::output);
}

juce::Array<juce::MidiDeviceInfo> SimulatedMidiBackend::listPorts(Direction direction) const
{
    const std::scoped_lock guard(lock);
    juce::Array<juce::MidiDeviceInfo> ports;
    for (const auto& slot : slots)
    {
        // Both directions use the same name and differ only in identifier.
        if (const auto name = slot->presentPortName())
            ports.add({ *name, direction == Direction::input ? slot->inputIdentifier : slot->outputIdentifier });
    }
    return ports;
}

std::shared_ptr<SimulatedMidiBackend::PeerSlot> SimulatedMidiBackend::findOpenableSlot(const juce::String& identifier,
                                                                                       Direction direction) const
{
    const std::scoped_lock guard(lock);
    for (const auto& slot : slots)
    {
        const bool isInput = direction == Direction::input;
        const auto& slotIdentifier = isInput ? slot->inputIdentifier : slot->outputIdentifier;
        if (slotIdentifier != identifier)
            continue;

        const bool openFails = isInput ? slot->inputOpenFails : slot->outputOpenFails;
        // An unknown identifier, a set fail flag and absent ports all give null, so the open
        // fails.
        if (openFails || !slot->portsPresent())
            return nullptr;
        return slot;
    }
    return nullptr;
}

std::unique_ptr<MidiInputPort> SimulatedMidiBackend::openInput(const juce::String& identifier,
                                                               juce::MidiInputCallback& callback)
{
    const auto slot = findOpenableSlot(identifier, Direction::input);
    if (slot == nullptr)
        return nullptr;

    // The lock is not held between finding the slot and registering the input, so the peer may
    // detach in that gap; the slot's checks then keep its messages away.
    auto state = std::make_shared<InputState>(slot, callback);
    {
        const std::scoped_lock guard(lock);
        // Registering here lets queueReplies find the input; replies queued before this point
        // never reach it.
        openInputs.push_back(state);
    }
    return std::make_unique<InputPort>(*this, std::move(state));
}

std::unique_ptr<MidiOutputPort> SimulatedMidiBackend::openOutput(const juce::String& identifier)
{
    const auto slot = findOpenableSlot(identifier, Direction::output);
    if (slot == nullptr)
        return nullptr;
    return std::make_unique<OutputPort>(*this, slot);
}

void SimulatedMidiBackend::closeInput(const std::shared_ptr<InputState>& input)
{
    {
        // Taking the input's lock first waits out a callback under way. Once it is released, the
        // delivery thread sees `closed` and skips the input's remaining queued deliveries.
        const std::scoped_lock inputGuard(input->lock);
        input->started = false;
        input->closed = true;
    }
    const std::scoped_lock guard(lock);
    std::erase(openInputs, input);
}

void SimulatedMidiBackend::sendToPeer(const std::shared_ptr<PeerSlot>& slot, const juce::MidiMessage& message)
{
    const std::span<const std::uint8_t> bytes{ message.getRawData(),
                                               static_cast<std::size_t>(message.getRawDataSize()) };
    // The peer is called without the backend lock held, so a slow peer does not block listing
    // ports or deliveries.
    queueReplies(slot, slot->handleMessage(bytes));
}

void SimulatedMidiBackend::queueReplies(const std::shared_ptr<PeerSlot>& slot, const MidiAnswer& answer)
{
    // All replies to one message share a single due time.
    const auto due = std::chrono::steady_clock::now() + answer.delay;
    {
        const std::scoped_lock guard(lock);
        for (const auto& reply : answer.messages)
        {
            if (reply.empty())
                continue;
            const juce::MidiMessage message(reply.data(), static_cast<int>(reply.size()));
            for (const auto& input : openInputs)
            {
                // Each reply is copied to every input that is open on the same slot at this
                // moment.
                if (input->slot == slot)
                    pendingDeliveries.push_back({ input, message, due });
            }
        }
    }
    deliveriesChanged.notify_all();
}

void SimulatedMidiBackend::deliverReplies()
{
    std::unique_lock guard(lock);
    for (;;)
    {
        deliveriesChanged.wait(guard, [this] { return stopping || !pendingDeliveries.empty(); });
        if (stopping)
            return;
        // Only the front delivery is checked, so deliveries leave in queue order: a reply queued
        // behind one with a later due time waits for it.
        const auto due = pendingDeliveries.front().due;
        if (std::chrono::steady_clock::now() < due)
        {
            // Wakes at the due time or on stop; the loop then checks again from the top.
            deliveriesChanged.wait_until(guard, due, [this] { return stopping; });
            continue;
        }

        const auto delivery = std::move(pendingDeliveries.front());
        pendingDeliveries.pop_front();
        // Counting the delivery in progress keeps waitUntilRepliesDelivered from returning while
        // the callback runs.
        ++deliveriesUnderWay;
        // The backend lock is released for the callback, so the callback may call into the
        // backend, for example to send, without deadlock.
        guard.unlock();

        {
            const std::scoped_lock inputGuard(delivery.input->lock);
            // The input may have been stopped or closed, or its peer's ports may have gone, since
            // the reply was queued; in any of those cases the reply is dropped.
            const bool deliverable =
                delivery.input->started && !delivery.input->closed && delivery.input->slot->portsPresent();
            if (deliverable)
                delivery.input->callback.handleIncomingMidiMessage(nullptr, delivery.message);
        }

        guard.lock();
        --deliveriesUnderWay;
        deliveriesChanged.notify_all();
    }
}

void SimulatedMidiBackend::waitUntilRepliesDelivered()
{
    std::unique_lock guard(lock);
    // Waits for replies that are already queued, including delayed ones, and for the callback
    // under way; it returns at once when the backend is stopping.
    deliveriesChanged.wait(guard,
                           [this] { return stopping || (pendingDeliveries.empty() && deliveriesUnderWay == 0); });
}
} // namespace Varnel::Sim
