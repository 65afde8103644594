#include "cli/InterruptGuard.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace Varnel::Cli
{
namespace
{
std::atomic<bool> interruptSeen{ false };

// The system calls the console's control handler on a thread of its own, so
// it may wait there for the guard to end.
std::mutex guardMutex;
std::condition_variable guardEnded;
bool guardActive = false;

bool endsTheProcessAfterwards(DWORD controlEvent)
{
    return controlEvent == CTRL_CLOSE_EVENT || controlEvent == CTRL_LOGOFF_EVENT || controlEvent == CTRL_SHUTDOWN_EVENT;
}

// Unlike a C runtime signal handler, which Windows resets to the default
// before calling it (so a second Ctrl+C would end the process), this handler
// stays in place until the guard removes it.
BOOL WINAPI recordControlEvent(DWORD controlEvent)
{
    interruptSeen = true;
    if (endsTheProcessAfterwards(controlEvent))
    {
        // Returning lets the system end the process at once; waiting keeps
        // the update going until it ends or the system's grace period does.
        std::unique_lock lock(guardMutex);
        guardEnded.wait(lock, [] { return !guardActive; });
    }
    return TRUE;
}
} // namespace

InterruptGuard::InterruptGuard()
{
    interruptSeen = false;
    {
        const std::lock_guard lock(guardMutex);
        guardActive = true;
    }
    SetConsoleCtrlHandler(recordControlEvent, TRUE);
}

InterruptGuard::~InterruptGuard()
{
    SetConsoleCtrlHandler(recordControlEvent, FALSE);
    {
        const std::lock_guard lock(guardMutex);
        guardActive = false;
    }
    guardEnded.notify_all();
}

bool InterruptGuard::interruptRequested() const
{
    return interruptSeen;
}
} // namespace Varnel::Cli
