#pragma once

#include "support/MessageLoop.h"

#include <atomic>
#include <functional>
#include <thread>

namespace Varnel::Testing
{
// Runs work on a thread of its own, as the update job runs, while the calling
// (message) thread keeps the message loop going so device-list changes reach
// the SysEx link. Returns false when the work did not end in time; the work
// is then still joined before returning.
inline bool runOnJobThread(const std::function<void()>& work, int timeoutMs = 120000)
{
    std::atomic<bool> done{ false };
    std::thread job(
        [&]
        {
            work();
            done = true;
        });
    const bool finished = Varnel::Test::runMessageLoopUntil([&] { return done.load(); }, timeoutMs);
    job.join();
    return finished;
}
} // namespace Varnel::Testing
