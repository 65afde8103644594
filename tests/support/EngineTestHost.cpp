/*
 * Records progress values and status lines under one mutex, so a test thread can read copies while
 * the engine's thread writes, and shortens each wait by the divisor. The hooks let a test act at a
 * numbered wait or a status line.
 */
#include "support/EngineTestHost.h"

namespace Varnel::Testing
{
void EngineTestHost::setProgress(double value)
{
    const std::scoped_lock lock(mutex);
    progress.push_back(value);
}

void EngineTestHost::setStatusMessage(const juce::String& message)
{
    {
        const std::scoped_lock lock(mutex);
        statuses.add(message);
    }
    // The hook runs after the lock is released, so it may read the status lines itself.
    if (statusHook)
        statusHook(message);
}

void EngineTestHost::wait(int milliseconds)
{
    const int waitNumber = ++waits;
    if (waitHook)
        waitHook(waitNumber);
    // With divisor 10, a 500 ms wait sleeps 50 ms; a wait that divides down to 0 still sleeps 1
    // ms.
    juce::Thread::sleep(juce::jmax(1, milliseconds / divisor));
}

void EngineTestHost::clear()
{
    const std::scoped_lock lock(mutex);
    progress.clear();
    statuses.clear();
    stopRequested = false;
    waits = 0;
}

std::vector<double> EngineTestHost::progressValues() const
{
    const std::scoped_lock lock(mutex);
    return progress;
}

juce::StringArray EngineTestHost::statusMessages() const
{
    const std::scoped_lock lock(mutex);
    return statuses;
}
} // namespace Varnel::Testing
