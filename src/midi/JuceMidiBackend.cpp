#include "midi/JuceMidiBackend.h"

#include "midi/MidiInputThread.h"
#include "midi/SystemMidiAccess.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace Varnel
{
namespace
{
// Inputs open and close one at a time, so that an input never starts while
// JUCE's input thread is still ending (see MidiInputThread.h).
std::mutex inputOpeningLock;
int openInputCount = 0; // guarded by inputOpeningLock

// Every call that may make or drop JUCE's connection to the system's MIDI
// holds this lock: listing the ports, opening one, closing one. On Linux that
// connection is one ALSA sequencer client for the whole process, made by
// whichever call needs it first and destroyed by whichever lets it go last,
// with no lock of JUCE's own; the device-list polling on the message thread
// and a reconnection on the job thread, each listing and opening at once,
// could otherwise take hold of a client while the other destroys it. Taken
// after inputOpeningLock where both are held.
std::mutex systemMidiLock;

juce::Array<juce::MidiDeviceInfo> listInputs()
{
    const std::scoped_lock lock(systemMidiLock);
    return juce::MidiInput::getAvailableDevices();
}

juce::Array<juce::MidiDeviceInfo> listOutputs()
{
    const std::scoped_lock lock(systemMidiLock);
    return juce::MidiOutput::getAvailableDevices();
}

// JUCE on Windows opens the MIDI mapper or any Microsoft device when the
// named output is gone, and the device would then be "found" on the PC's
// own synthesizer. Only a port that is listed now and opens under its own
// identifier counts as the one asked for.
bool isListed(const juce::Array<juce::MidiDeviceInfo>& ports, const juce::String& identifier)
{
    return std::any_of(ports.begin(), ports.end(),
                       [&](const juce::MidiDeviceInfo& port) { return port.identifier == identifier; });
}

// The JUCE input runs from the moment the port opens until it closes; start
// and stop only let messages through to the receiver or keep them away.
// Starting and stopping the JUCE input itself loses replies: on Linux its
// stop only asks the ALSA input thread to end, a start within that thread's
// 100 ms poll finds it still there and starts none, and the input then
// stays deaf until a later start, which hands over the bytes that waited in
// the sequencer meanwhile as if they answered the new request. Read all the
// time, a message that comes while the port is stopped is dropped when it
// comes, never kept for a later request.
class JuceMidiInputPort final : public MidiInputPort, private juce::MidiInputCallback
{
public:
    explicit JuceMidiInputPort(juce::MidiInputCallback& messageReceiver)
        : receiver(messageReceiver)
    {
    }

    ~JuceMidiInputPort() override
    {
        const std::scoped_lock lock(inputOpeningLock);
        closeInput();
    }

    JuceMidiInputPort(const JuceMidiInputPort&) = delete;
    JuceMidiInputPort& operator=(const JuceMidiInputPort&) = delete;

    bool open(const juce::String& identifier)
    {
        const std::scoped_lock lock(inputOpeningLock);
        if (!isListed(listInputs(), identifier))
            return false;
        {
            const std::scoped_lock systemLock(systemMidiLock);
            input = juce::MidiInput::openDevice(identifier, this);
        }
        if (input == nullptr)
            return false;
        ++openInputCount;
        if (input->getIdentifier() != identifier)
        {
            closeInput();
            return false;
        }
        input->start();
        return true;
    }

    void start() override { forwarding = true; }
    void stop() override { forwarding = false; }

private:
    // With inputOpeningLock held. JUCE stops the input and waits for a
    // callback under way when the input goes; it goes before the receiver
    // may.
    void closeInput()
    {
        if (input == nullptr)
            return;
        {
            const std::scoped_lock systemLock(systemMidiLock);
            input.reset();
        }
        if (--openInputCount == 0)
            MidiInputThread::waitUntilEnded();
    }

    void handleIncomingMidiMessage(juce::MidiInput* source, const juce::MidiMessage& message) override
    {
        if (forwarding)
            receiver.handleIncomingMidiMessage(source, message);
    }

    void handlePartialSysexMessage(juce::MidiInput* source, const juce::uint8* data, int numBytesSoFar,
                                   double timestamp) override
    {
        if (forwarding)
            receiver.handlePartialSysexMessage(source, data, numBytesSoFar, timestamp);
    }

    juce::MidiInputCallback& receiver;
    std::atomic<bool> forwarding = false;
    std::unique_ptr<juce::MidiInput> input;
};

class JuceMidiOutputPort final : public MidiOutputPort
{
public:
    explicit JuceMidiOutputPort(std::unique_ptr<juce::MidiOutput> openedOutput)
        : output(std::move(openedOutput))
    {
    }

    ~JuceMidiOutputPort() override
    {
        const std::scoped_lock lock(systemMidiLock);
        output.reset();
    }

    JuceMidiOutputPort(const JuceMidiOutputPort&) = delete;
    JuceMidiOutputPort& operator=(const JuceMidiOutputPort&) = delete;

    void sendMessageNow(const juce::MidiMessage& message) override { output->sendMessageNow(message); }

private:
    std::unique_ptr<juce::MidiOutput> output;
};
} // namespace

juce::Array<juce::MidiDeviceInfo> JuceMidiBackend::getAvailableInputs() const
{
    if (!SystemMidiAccess::isAvailable())
        return {};
    return listInputs();
}

juce::Array<juce::MidiDeviceInfo> JuceMidiBackend::getAvailableOutputs() const
{
    if (!SystemMidiAccess::isAvailable())
        return {};
    return listOutputs();
}

std::unique_ptr<MidiInputPort> JuceMidiBackend::openInput(const juce::String& identifier,
                                                          juce::MidiInputCallback& callback)
{
    if (!SystemMidiAccess::isAvailable())
        return nullptr;
    auto port = std::make_unique<JuceMidiInputPort>(callback);
    if (!port->open(identifier))
        return nullptr;
    return port;
}

std::unique_ptr<MidiOutputPort> JuceMidiBackend::openOutput(const juce::String& identifier)
{
    if (!SystemMidiAccess::isAvailable())
        return nullptr;
    if (!isListed(listOutputs(), identifier))
        return nullptr;
    const std::scoped_lock lock(systemMidiLock);
    auto output = juce::MidiOutput::openDevice(identifier);
    if (output == nullptr || output->getIdentifier() != identifier)
        return nullptr; // the wrong port closes under the lock too
    return std::make_unique<JuceMidiOutputPort>(std::move(output));
}
} // namespace Varnel
