#include "midi/MidiDeviceListWatcher.h"

namespace Varnel
{
MidiDeviceListWatcher::MidiDeviceListWatcher(const MidiBackend& watchedBackend, std::function<void()> onListsChanged,
                                             int pollIntervalMs)
    : backend(watchedBackend)
    , listsChanged(std::move(onListsChanged))
    , lastInputs(watchedBackend.getAvailableInputs())
    , lastOutputs(watchedBackend.getAvailableOutputs())
{
    // Without a message manager no timer can ever fire, and starting one
    // would only leave JUCE's timer thread behind.
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        startTimer(pollIntervalMs);
}

MidiDeviceListWatcher::~MidiDeviceListWatcher()
{
    stopTimer();
}

void MidiDeviceListWatcher::timerCallback()
{
    auto inputs = backend.getAvailableInputs();
    auto outputs = backend.getAvailableOutputs();
    if (inputs == lastInputs && outputs == lastOutputs)
        return;

    lastInputs = std::move(inputs);
    lastOutputs = std::move(outputs);
    listsChanged();
}
} // namespace Varnel
