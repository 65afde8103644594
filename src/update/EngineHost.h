#pragma once

#include <juce_core/juce_core.h>

namespace Varnel
{
// What the update engine needs from whoever runs it: the progress window in
// the application, a terminal in the headless front end, a test harness. The
// engine's steps report progress and status through it, notice a stop
// request, and make their fixed waits with it, so a test may run the
// waits on a faster clock while the product keeps their real lengths.
class EngineHost
{
public:
    virtual ~EngineHost() = default;

    // 0.0 to 1.0; read by another thread without a lock.
    virtual void setProgress(double progress) = 0;

    virtual void setStatusMessage(const juce::String& message) = 0;

    // True once the run is asked to stop.
    virtual bool shouldStop() const = 0;

    // Waits the given time on the running thread (or until asked to stop).
    virtual void wait(int milliseconds) = 0;
};

// A host for operations outside a run (device checks on the message thread):
// no progress, never asked to stop, real waits.
class IdleEngineHost final : public EngineHost
{
public:
    void setProgress(double) override {}
    void setStatusMessage(const juce::String&) override {}
    bool shouldStop() const override { return false; }
    void wait(int milliseconds) override { juce::Thread::sleep(milliseconds); }
};
} // namespace Varnel
