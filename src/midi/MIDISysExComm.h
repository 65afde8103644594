#pragma once

#include "midi/MidiBackend.h"
#include "midi/MidiDeviceListWatcher.h"
#include "model/DeviceType.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>

namespace Varnel
{
// The SysEx link to a device that runs its normal firmware: finds the
// device's MIDI ports by their names, opens them, identifies the device and
// asks it to restart into its bootloader.
//
// Threads: make and destroy it on the message thread, where its device-list
// watcher refreshes the port lists. openDevice, identify, sendAndWait and
// requestBootloader run on one caller thread at a time (the message thread or
// the update job's thread); the port lists may be refreshed meanwhile, and
// replies arrive on the backend's input thread.
class MIDISysExComm final : public juce::MidiInputCallback
{
public:
    static constexpr int replyTimeoutMs = 500;

    // The backend must outlive the link. The product passes a JuceMidiBackend.
    explicit MIDISysExComm(MidiBackend& midiBackend,
                           int deviceListPollIntervalMs = MidiDeviceListWatcher::defaultPollIntervalMs);
    ~MIDISysExComm() override;

    MIDISysExComm(const MIDISysExComm&) = delete;
    MIDISysExComm& operator=(const MIDISysExComm&) = delete;

    // Re-reads the backend's port lists; the only place that enumerates ports.
    void refreshDeviceLists();

    // Closes the previous ports, then opens the output and input of the first
    // model whose name an output port carries (Pendulo before Tocca II, list
    // order within a model). True when both opened.
    bool openDevice();

    // Asks the open device for its model and firmware version, falling back to
    // the legacy request for a Pendulo. On false the outputs are untouched.
    bool identify(std::uint16_t& versionNumber, DeviceType& model);

    // Frames the data bytes with F0 and F7 and sends them at once; nothing
    // while not connected.
    void sendSysEx(std::span<const std::uint8_t> data);

    // Sends the data bytes as a SysEx message and waits up to replyTimeoutMs
    // for any SysEx message in return; read it with hasReceivedReply and
    // getLastReply. While not connected nothing is sent and nothing awaited.
    void sendAndWait(std::span<const std::uint8_t> data);

    // Sends the restart-into-bootloader request when connected; awaits no
    // answer, since the device leaves USB-MIDI.
    void requestBootloader();

    // The last identification succeeded only through the legacy request.
    bool isOldBootloader() const;

    bool isConnected() const { return connected; }
    bool isIdentified() const { return identified; }

    // Output ports that carried either model's name at the last openDevice,
    // opened or not; above 1 means several devices.
    int getMatchingOutputCount() const { return matchingOutputCount; }

    // The model whose name the opened ports carry, corrected by identify.
    DeviceType getDeviceType() const { return deviceType; }

    std::uint16_t getFirmwareVersionNumber() const { return firmwareVersionNumber; }

    // The wait for a reply is fixed in use; tests and fuzzers whose replies
    // arrive at once may shorten it to keep silent cases quick.
    void setReplyTimeout(int milliseconds) { replyTimeout = milliseconds; }

    bool hasReceivedReply() const;
    juce::MidiMessage getLastReply() const;

    juce::Array<juce::MidiDeviceInfo> getAvailableInputs() const;
    juce::Array<juce::MidiDeviceInfo> getAvailableOutputs() const;

    // Runs on the backend's input thread. Only SysEx messages count, only
    // while a request awaits its reply, and only one that can answer it: an
    // identification waits past a message that is no identify reply (a late
    // answer to an earlier request, say) for its own.
    void handleIncomingMidiMessage(juce::MidiInput* source, const juce::MidiMessage& message) override;

private:
    struct DeviceLists
    {
        juce::Array<juce::MidiDeviceInfo> inputs;
        juce::Array<juce::MidiDeviceInfo> outputs;
    };

    DeviceLists copyDeviceLists() const;
    bool openOutputOfFirstModel(const juce::Array<juce::MidiDeviceInfo>& outputs, DeviceType& chosenModel);
    void openInputOfModel(const juce::Array<juce::MidiDeviceInfo>& inputs, DeviceType chosenModel);

    // Whether a SysEx message can answer the request that awaits it.
    using ReplyTest = bool (*)(std::span<const std::uint8_t> message);

    // Sends a complete request and waits for the reply: the first SysEx
    // message that passes the test; the reply when one arrived in time.
    std::optional<juce::MidiMessage> exchange(const juce::MidiMessage& request, ReplyTest canAnswer);
    bool acceptIdentifyReply(const std::optional<juce::MidiMessage>& reply);
    bool acceptLegacyReply(const std::optional<juce::MidiMessage>& reply);

    MidiBackend& backend;

    std::unique_ptr<MidiOutputPort> midiOutput;
    std::unique_ptr<MidiInputPort> midiInput;
    juce::WaitableEvent replyEvent; // automatic reset

    int replyTimeout = replyTimeoutMs;
    bool connected = false;
    int matchingOutputCount = 0;
    DeviceType deviceType = DeviceType::invalid;
    std::uint16_t firmwareVersionNumber = 0xFFFF;
    bool identified = false;
    bool oldBootloader = false;

    // Handed over from the input thread. The lock makes the hand-over sound
    // on its own: a stopped JUCE input may still finish a callback that was
    // already under way, and one that comes after the wait must not count for
    // the next request.
    mutable std::mutex replyLock;
    bool awaitingReply = false;
    ReplyTest awaitedReplyTest = nullptr;
    bool replyReceived = false;
    juce::MidiMessage lastReply;

    // The message thread replaces the lists while the job's thread may be
    // reading them in openDevice.
    mutable std::mutex deviceListLock;
    DeviceLists availableDevices;

    // Last, so that it starts after the lists exist and stops first.
    MidiDeviceListWatcher deviceListWatcher;
};
} // namespace Varnel
