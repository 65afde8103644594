// Stands in for varnel-fwupdate during an update, for interrupt_guard_cases.py:
// holds an InterruptGuard (unless --unguarded), says "guarded", and waits
// until three console control events have been delivered to it. A handler
// registered after the guard is called first and hands every event on, so
// it counts what reached the guard. Exit status 0 when all three were held
// off; with --unguarded the system's default handling ends the process at
// the first.
#include "cli/InterruptGuard.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

namespace
{
constexpr int expectedEvents = 3;
std::atomic<int> eventsDelivered{ 0 };

BOOL WINAPI countEvent(DWORD)
{
    ++eventsDelivered;
    return FALSE;
}

bool waitForEvents()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (eventsDelivered < expectedEvents)
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    const bool guarded = !(argc > 1 && std::strcmp(argv[1], "--unguarded") == 0);
    const auto guard = guarded ? std::make_unique<Varnel::Cli::InterruptGuard>() : nullptr;
    SetConsoleCtrlHandler(countEvent, TRUE);
    std::puts(guarded ? "guarded" : "unguarded");
    std::fflush(stdout);
    const bool allDelivered = waitForEvents();
    SetConsoleCtrlHandler(countEvent, FALSE);
    const bool recorded = guard != nullptr && guard->interruptRequested();
    std::printf("%d events held off; interrupt recorded: %s\n", eventsDelivered.load(), recorded ? "yes" : "no");
    return allDelivered && recorded ? 0 : 1;
}
