#pragma once

#include "midi/MidiBackend.h"

#include <functional>

namespace Varnel
{
// Tells its owner on the message thread when a backend's port lists change.
// JUCE 7.0.5 offers no device-list notification, and enumerating the ports is
// cheap, so the lists are polled on a timer and compared with the previous
// poll.
//
// Make and destroy it on the message thread: a timer callback that is already
// running cannot be stopped from another thread. In a program without a JUCE
// message manager it stays idle, and the lists change only when refreshed
// explicitly.
class MidiDeviceListWatcher final : private juce::Timer
{
public:
    // Short enough that a device that comes back after a restart is noticed
    // well within one 200 ms wait of the reconnection.
    static constexpr int defaultPollIntervalMs = 100;

    MidiDeviceListWatcher(const MidiBackend& watchedBackend, std::function<void()> onListsChanged,
                          int pollIntervalMs = defaultPollIntervalMs);
    ~MidiDeviceListWatcher() override;

    MidiDeviceListWatcher(const MidiDeviceListWatcher&) = delete;
    MidiDeviceListWatcher& operator=(const MidiDeviceListWatcher&) = delete;

private:
    void timerCallback() override;

    const MidiBackend& backend;
    const std::function<void()> listsChanged;
    juce::Array<juce::MidiDeviceInfo> lastInputs;
    juce::Array<juce::MidiDeviceInfo> lastOutputs;
};
} // namespace Varnel
