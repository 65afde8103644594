#pragma once

// Runs work on a thread of its own while this (message) thread keeps JUCE's
// message loop going, as behind the progress window.
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <thread>

namespace Varnel::Bench
{
inline void runAsJob(const std::function<void()>& work)
{
    std::atomic<bool> done{ false };
    std::thread job(
        [&]
        {
            work();
            done = true;
        });
    while (!done)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    job.join();
}
} // namespace Varnel::Bench
