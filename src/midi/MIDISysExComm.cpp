#include "midi/MIDISysExComm.h"

#include "midi/SysExProtocol.h"
#include "midi/SysExReplies.h"

#include <array>

namespace Varnel
{
namespace
{
// Models in the order their ports are searched for.
constexpr std::array<DeviceType, 2> modelsInSearchOrder{ DeviceType::pendulo, DeviceType::tocca2 };

// Windows names the second and later of several identical USB-MIDI devices
// with a number in front ("2- Tocca II"); the rest is the device's own name.
juce::String withoutInstanceNumber(const juce::String& portName)
{
    const auto number = portName.initialSectionContainingOnly("0123456789");
    const auto rest = portName.substring(number.length());
    if (number.isEmpty() || !rest.startsWith("- "))
        return portName;
    return rest.substring(2);
}

// A port belongs to a model when its name begins with the model's display
// name, whatever the case.
bool portBelongsToModel(const juce::MidiDeviceInfo& port, DeviceType model)
{
    return withoutInstanceNumber(port.name).startsWithIgnoreCase(deviceTypeName(model));
}

juce::MidiMessage completeMessage(std::span<const std::uint8_t> bytes)
{
    return juce::MidiMessage(bytes.data(), static_cast<int>(bytes.size()));
}

juce::MidiMessage framedSysEx(std::span<const std::uint8_t> data)
{
    return juce::MidiMessage::createSysExMessage(data.data(), static_cast<int>(data.size()));
}

std::span<const std::uint8_t> bytesOf(const juce::MidiMessage& message)
{
    return { message.getRawData(), static_cast<std::size_t>(message.getRawDataSize()) };
}

bool isSysEx(const juce::MidiMessage& message)
{
    return message.getRawDataSize() > 0 && message.getRawData()[0] == 0xF0;
}

bool anySysEx(std::span<const std::uint8_t>)
{
    return true;
}

bool isIdentifyReply(std::span<const std::uint8_t> message)
{
    return SysExReplies::readIdentifyReply(message).has_value();
}

bool isLegacyIdentifyReply(std::span<const std::uint8_t> message)
{
    return SysExReplies::readLegacyIdentifyReply(message).has_value();
}
} // namespace

MIDISysExComm::MIDISysExComm(MidiBackend& midiBackend, int deviceListPollIntervalMs)
    : backend(midiBackend)
    , replyEvent(false)
    , deviceListWatcher(
          midiBackend, [this] { refreshDeviceLists(); }, deviceListPollIntervalMs)
{
    refreshDeviceLists();
}

MIDISysExComm::~MIDISysExComm()
{
    if (midiInput != nullptr)
        midiInput->stop();
    midiInput.reset();
    midiOutput.reset();
}

void MIDISysExComm::refreshDeviceLists()
{
    DeviceLists fresh{ backend.getAvailableInputs(), backend.getAvailableOutputs() };
    const std::scoped_lock lock(deviceListLock);
    std::swap(availableDevices, fresh);
}

MIDISysExComm::DeviceLists MIDISysExComm::copyDeviceLists() const
{
    const std::scoped_lock lock(deviceListLock);
    return availableDevices;
}

juce::Array<juce::MidiDeviceInfo> MIDISysExComm::getAvailableInputs() const
{
    return copyDeviceLists().inputs;
}

juce::Array<juce::MidiDeviceInfo> MIDISysExComm::getAvailableOutputs() const
{
    return copyDeviceLists().outputs;
}

bool MIDISysExComm::openDevice()
{
    // The input goes first: this object is its callback.
    midiInput.reset();
    midiOutput.reset();
    connected = false;
    matchingOutputCount = 0;
    identified = false;
    {
        const std::scoped_lock lock(replyLock);
        replyReceived = false;
    }

    // A copy, so that a refresh on the message thread cannot change the lists
    // while ports are being opened from them.
    const auto lists = copyDeviceLists();

    auto chosenModel = DeviceType::invalid;
    if (!openOutputOfFirstModel(lists.outputs, chosenModel))
        return false;

    openInputOfModel(lists.inputs, chosenModel);
    if (midiInput == nullptr)
        return false;

    deviceType = chosenModel;
    connected = true;
    return true;
}

bool MIDISysExComm::openOutputOfFirstModel(const juce::Array<juce::MidiDeviceInfo>& outputs, DeviceType& chosenModel)
{
    // Every matching port is counted, also one that fails to open: another
    // program may hold a second device's port, and the count must not depend
    // on where in the list that port happens to stand.
    for (const auto model : modelsInSearchOrder)
    {
        for (const auto& port : outputs)
        {
            if (!portBelongsToModel(port, model))
                continue;

            ++matchingOutputCount;
            if (midiOutput != nullptr)
                continue;

            midiOutput = backend.openOutput(port.identifier);
            if (midiOutput != nullptr)
                chosenModel = model;
        }
    }
    return midiOutput != nullptr;
}

void MIDISysExComm::openInputOfModel(const juce::Array<juce::MidiDeviceInfo>& inputs, DeviceType chosenModel)
{
    for (const auto& port : inputs)
    {
        if (!portBelongsToModel(port, chosenModel))
            continue;

        midiInput = backend.openInput(port.identifier, *this);
        if (midiInput != nullptr)
            return;
    }
}

bool MIDISysExComm::identify(std::uint16_t& versionNumber, DeviceType& model)
{
    oldBootloader = false;
    identified = false;
    if (!connected)
        return false;

    if (!acceptIdentifyReply(exchange(completeMessage(SysExProtocol::identifyRequest), isIdentifyReply)))
    {
        // Only older Pendulo firmware knows the legacy request.
        if (deviceType != DeviceType::pendulo)
            return false;

        if (!acceptLegacyReply(exchange(framedSysEx(SysExProtocol::legacyIdentifyData), isLegacyIdentifyReply)))
            return false;
    }

    versionNumber = firmwareVersionNumber;
    model = normalisedDeviceType(deviceType);
    identified = true;
    return true;
}

bool MIDISysExComm::acceptIdentifyReply(const std::optional<juce::MidiMessage>& reply)
{
    if (!reply)
        return false;
    const auto content = SysExReplies::readIdentifyReply(bytesOf(*reply));
    if (!content)
        return false;

    firmwareVersionNumber = content->versionNumber;

    // Pendulo firmware 3.1 carries Tocca II port names; for that version the
    // reply's model wins. No other reply may contradict the port names.
    constexpr std::uint16_t version31Number = 385;
    if (content->versionNumber == version31Number && content->model == DeviceType::pendulo
        && deviceType == DeviceType::tocca2)
    {
        deviceType = DeviceType::pendulo;
        return true;
    }
    return content->model == deviceType;
}

bool MIDISysExComm::acceptLegacyReply(const std::optional<juce::MidiMessage>& reply)
{
    if (!reply)
        return false;
    const auto versionNumber = SysExReplies::readLegacyIdentifyReply(bytesOf(*reply));
    if (!versionNumber)
        return false;

    firmwareVersionNumber = *versionNumber;
    oldBootloader = true;
    return true;
}

void MIDISysExComm::sendSysEx(std::span<const std::uint8_t> data)
{
    if (!connected)
        return;
    midiOutput->sendMessageNow(framedSysEx(data));
}

void MIDISysExComm::sendAndWait(std::span<const std::uint8_t> data)
{
    if (!connected)
    {
        // No input to start: nothing is sent, so no reply can come.
        const std::scoped_lock lock(replyLock);
        replyReceived = false;
        return;
    }
    exchange(framedSysEx(data), anySysEx);
}

std::optional<juce::MidiMessage> MIDISysExComm::exchange(const juce::MidiMessage& request, ReplyTest canAnswer)
{
    {
        // The event is reset under the lock, so that the signal of a callback
        // that was let in before cannot end this wait.
        const std::scoped_lock lock(replyLock);
        replyReceived = false;
        awaitingReply = true;
        awaitedReplyTest = canAnswer;
        replyEvent.reset();
    }

    midiInput->start();
    midiOutput->sendMessageNow(request);
    replyEvent.wait(replyTimeout);
    midiInput->stop();

    const std::scoped_lock lock(replyLock);
    awaitingReply = false;
    if (!replyReceived)
        return std::nullopt;
    return lastReply;
}

void MIDISysExComm::requestBootloader()
{
    if (!connected)
        return;
    midiOutput->sendMessageNow(completeMessage(SysExProtocol::restartToBootloaderRequest));
}

bool MIDISysExComm::isOldBootloader() const
{
    return connected && identified && oldBootloader;
}

bool MIDISysExComm::hasReceivedReply() const
{
    const std::scoped_lock lock(replyLock);
    return replyReceived;
}

juce::MidiMessage MIDISysExComm::getLastReply() const
{
    const std::scoped_lock lock(replyLock);
    return lastReply;
}

void MIDISysExComm::handleIncomingMidiMessage(juce::MidiInput*, const juce::MidiMessage& message)
{
    // Notes, clock and every other non-SysEx message neither count as a reply
    // nor end a wait.
    if (!isSysEx(message))
        return;

    const std::scoped_lock lock(replyLock);
    if (!awaitingReply || replyReceived || !awaitedReplyTest(bytesOf(message)))
        return;
    lastReply = message;
    replyReceived = true;
    replyEvent.signal();
}
} // namespace Varnel
