#pragma once

#include "update/EngineHost.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

namespace Varnel::Testing
{
// Runs the engine's steps in tests: records progress and status lines, can be
// asked to stop, and makes the fixed waits on a faster clock.
class EngineTestHost final : public EngineHost
{
public:
    explicit EngineTestHost(int waitDivisor = 10)
        : divisor(waitDivisor)
    {
    }

    void setProgress(double progress) override;
    void setStatusMessage(const juce::String& message) override;
    bool shouldStop() const override { return stopRequested.load(); }
    void wait(int milliseconds) override;

    void requestStop() { stopRequested = true; }
    void clear();

    // Lets a test act at a known point of a run: the wait hook is called at
    // the start of every wait with its number (1 for the first since the
    // host was made or cleared), the status hook with every status line,
    // both on the engine's thread. Set them while no run is under way.
    void onWait(std::function<void(int waitNumber)> hook) { waitHook = std::move(hook); }
    void onStatus(std::function<void(const juce::String&)> hook) { statusHook = std::move(hook); }

    std::vector<double> progressValues() const;
    juce::StringArray statusMessages() const;
    int waitCount() const { return waits.load(); }

private:
    const int divisor;
    std::atomic<bool> stopRequested{ false };
    std::atomic<int> waits{ 0 };
    mutable std::mutex mutex;
    std::vector<double> progress;
    juce::StringArray statuses;
    std::function<void(int)> waitHook;
    std::function<void(const juce::String&)> statusHook;
};
} // namespace Varnel::Testing
