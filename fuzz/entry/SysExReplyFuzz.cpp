// Replies to the SysEx link's identification, through the link itself.
//
// Input: one control byte (bit 0: the ports carry the Tocca II name instead
// of the Pendulo name), one byte whose low two bits count the messages that
// answer the identify request, then messages, each a 16-bit little-endian
// length and its bytes. The messages after the first batch, up to three,
// answer the legacy request. Each batch arrives at once, while the link
// waits, as the MIDI input thread would hand it over.
#include "FuzzInput.h"
#include "FuzzTargets.h"
#include "Rules.h"

#include <midi/MIDISysExComm.h>
#include <midi/SysExProtocol.h>

#include <optional>
#include <vector>

namespace Varnel::Fuzz
{
namespace
{
using Message = std::vector<std::uint8_t>;
using Batch = std::vector<Message>;

constexpr std::size_t longestMessage = 600;
constexpr std::size_t batchLimit = 3;

// One instrument's ports whose answers are the scripted batches, one batch
// per request in the order the requests are sent.
class ScriptedPorts final : public MidiBackend
{
public:
    ScriptedPorts(const juce::String& portName, std::vector<Batch> answers)
        : name(portName)
        , batches(std::move(answers))
    {
    }

    juce::Array<juce::MidiDeviceInfo> getAvailableInputs() const override { return { { name, "in" } }; }
    juce::Array<juce::MidiDeviceInfo> getAvailableOutputs() const override { return { { name, "out" } }; }

    std::unique_ptr<MidiInputPort> openInput(const juce::String&, juce::MidiInputCallback& callback) override
    {
        return std::make_unique<Input>(*this, callback);
    }

    std::unique_ptr<MidiOutputPort> openOutput(const juce::String&) override { return std::make_unique<Output>(*this); }

private:
    class Input final : public MidiInputPort
    {
    public:
        Input(ScriptedPorts& ownerPorts, juce::MidiInputCallback& inputCallback)
            : owner(ownerPorts)
            , callback(inputCallback)
        {
            owner.input = this;
        }
        ~Input() override { owner.input = nullptr; }
        Input(const Input&) = delete;
        Input& operator=(const Input&) = delete;

        void start() override { started = true; }
        void stop() override { started = false; }

        void deliver(const Batch& batch)
        {
            for (const auto& message : batch)
                if (started && !message.empty())
                    callback.handleIncomingMidiMessage(
                        nullptr, juce::MidiMessage(message.data(), static_cast<int>(message.size())));
        }

    private:
        ScriptedPorts& owner;
        juce::MidiInputCallback& callback;
        bool started = false;
    };

    class Output final : public MidiOutputPort
    {
    public:
        explicit Output(ScriptedPorts& ownerPorts)
            : owner(ownerPorts)
        {
        }

        void sendMessageNow(const juce::MidiMessage&) override
        {
            if (owner.input != nullptr && owner.requestsAnswered < owner.batches.size())
                owner.input->deliver(owner.batches[owner.requestsAnswered]);
            ++owner.requestsAnswered;
        }

    private:
        ScriptedPorts& owner;
    };

    const juce::String name;
    const std::vector<Batch> batches;
    std::size_t requestsAnswered = 0;
    Input* input = nullptr;
};

std::vector<Batch> readBatches(FuzzInput& reader)
{
    const std::size_t firstBatchSize = reader.takeByte() & 0x03u;
    std::vector<Batch> batches(2);
    while (!reader.remaining().empty() && batches[1].size() < batchLimit)
    {
        const auto length = std::min<std::size_t>(reader.takeLittleEndian16(), longestMessage);
        const auto bytes = reader.takeBytes(length);
        auto& batch = batches[0].size() < firstBatchSize ? batches[0] : batches[1];
        batch.emplace_back(bytes.begin(), bytes.end());
    }
    return batches;
}

// What the link must take as the reply to one request: the last SysEx
// message of the batch, since every one that arrives during the wait counts.
std::optional<Message> replyOf(const Batch& batch)
{
    std::optional<Message> reply;
    for (const auto& message : batch)
        if (!message.empty() && message.front() == 0xF0)
            reply = message;
    return reply;
}

// The device's four-bit digits, ORed after shifting, without masking.
std::uint32_t digitsValue(const Message& message, std::size_t firstDigit)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value |= std::uint32_t{ message[firstDigit + i] } << (4 * i);
    return value;
}

struct Identity
{
    DeviceType model = DeviceType::invalid;
    std::uint16_t version = 0xFFFF;
    bool oldBootloader = false;
};

// The identification the link must arrive at, or nothing when it must fail.
std::optional<Identity> expectedIdentity(DeviceType portModel, const std::vector<Batch>& batches)
{
    if (const auto reply = replyOf(batches[0]); reply && reply->size() >= 2 + 8)
    {
        const auto code = digitsValue(*reply, 1);
        const auto model = (code == 1 || code == 16) ? static_cast<DeviceType>(code) : DeviceType::invalid;
        const auto version = static_cast<std::uint16_t>(digitsValue(*reply, 5));
        if (version == 385 && model == DeviceType::pendulo && portModel == DeviceType::tocca2)
            return Identity{ DeviceType::pendulo, version, false };
        if (model == portModel)
            return Identity{ portModel, version, false };
    }

    if (portModel != DeviceType::pendulo)
        return std::nullopt;

    const auto legacy = replyOf(batches[1]);
    if (!legacy || legacy->size() < 2)
        return std::nullopt;
    const auto dataLength = legacy->size() - 2;
    if (dataLength != 164 && dataLength < 224)
        return std::nullopt;
    const auto* last = legacy->data() + legacy->size() - 5;
    const auto minor = (last[0] | (last[1] << 4)) & 0x7F;
    const auto major = (last[2] | (last[3] << 4)) & 0x7F;
    return Identity{ DeviceType::pendulo, static_cast<std::uint16_t>(major * 128 + minor), true };
}
} // namespace

std::string checkSysExReplies(std::span<const std::uint8_t> input)
{
    FuzzInput reader(input);
    const auto portModel = (reader.takeByte() & 0x01u) != 0 ? DeviceType::tocca2 : DeviceType::pendulo;
    const auto batches = readBatches(reader);

    ScriptedPorts ports(deviceTypeName(portModel), batches);
    MIDISysExComm link(ports);
    link.setReplyTimeout(0);

    Rules rules;
    rules.expect(link.openDevice(), "the link did not open the instrument's ports");

    constexpr std::uint16_t untouchedVersion = 0xABCD;
    std::uint16_t version = untouchedVersion;
    auto model = static_cast<DeviceType>(99);
    const bool identified = link.identify(version, model);
    const auto expected = expectedIdentity(portModel, batches);

    rules.expect(identified == expected.has_value(), "the link accepted or refused a reply against the rules");
    if (identified && expected)
    {
        rules.expect(model == expected->model, "the link read another model than the reply holds");
        rules.expect(version == expected->version, "the link read another version than the reply holds");
        rules.expect(link.isOldBootloader() == expected->oldBootloader, "the link misjudged the bootloader's age");
    }
    if (!identified)
        rules.expect(version == untouchedVersion && model == static_cast<DeviceType>(99),
                     "a failed identification changed its results");
    return rules.verdict();
}
} // namespace Varnel::Fuzz
