#include "midi/JuceMidiBackend.h"

#include "midi/SystemMidiAccess.h"

namespace Varnel
{
namespace
{
class JuceMidiInputPort final : public MidiInputPort
{
public:
    explicit JuceMidiInputPort(std::unique_ptr<juce::MidiInput> openedInput)
        : input(std::move(openedInput))
    {
    }

    void start() override { input->start(); }
    void stop() override { input->stop(); }

private:
    std::unique_ptr<juce::MidiInput> input;
};

class JuceMidiOutputPort final : public MidiOutputPort
{
public:
    explicit JuceMidiOutputPort(std::unique_ptr<juce::MidiOutput> openedOutput)
        : output(std::move(openedOutput))
    {
    }

    void sendMessageNow(const juce::MidiMessage& message) override { output->sendMessageNow(message); }

private:
    std::unique_ptr<juce::MidiOutput> output;
};
} // namespace

juce::Array<juce::MidiDeviceInfo> JuceMidiBackend::getAvailableInputs() const
{
    if (!SystemMidiAccess::isAvailable())
        return {};
    return juce::MidiInput::getAvailableDevices();
}

juce::Array<juce::MidiDeviceInfo> JuceMidiBackend::getAvailableOutputs() const
{
    if (!SystemMidiAccess::isAvailable())
        return {};
    return juce::MidiOutput::getAvailableDevices();
}

std::unique_ptr<MidiInputPort> JuceMidiBackend::openInput(const juce::String& identifier,
                                                          juce::MidiInputCallback& callback)
{
    if (!SystemMidiAccess::isAvailable())
        return nullptr;
    auto input = juce::MidiInput::openDevice(identifier, &callback);
    if (input == nullptr)
        return nullptr;
    return std::make_unique<JuceMidiInputPort>(std::move(input));
}

std::unique_ptr<MidiOutputPort> JuceMidiBackend::openOutput(const juce::String& identifier)
{
    if (!SystemMidiAccess::isAvailable())
        return nullptr;
    auto output = juce::MidiOutput::openDevice(identifier);
    if (output == nullptr)
        return nullptr;
    return std::make_unique<JuceMidiOutputPort>(std::move(output));
}
} // namespace Varnel
