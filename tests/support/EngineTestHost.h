#pragma once

#include "update/EngineHost.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace Varnel::Testing
{
// Runs the engine's steps in tests: records progress and status lines, can be
// asked to stop, and makes the specified waits on a faster clock.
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
};
} // namespace Varnel::Testing
