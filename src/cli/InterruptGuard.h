#pragma once

namespace Varnel::Cli
{
// While one exists, the requests that would end the process from outside do
// not end it: a firmware update cut off half-way would leave the device in
// its bootloader. On POSIX systems these are an interrupt (Ctrl+C), a
// termination request and a hang-up (the terminal closed); on Windows every
// event of the console's control handler (Ctrl+C, Ctrl+Break, the console
// window closed, logoff, shutdown). The request is only recorded, so the
// user can be told to wait.
//
// Closing the console window, logging off and shutting down on Windows end
// the process anyway once the system's grace period is over (a few seconds);
// the guard holds the system off for as long as it lets it, while the update
// goes on.
//
// One at a time; made and destroyed on the main thread.
class InterruptGuard
{
public:
    InterruptGuard();
    ~InterruptGuard();

    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

    bool interruptRequested() const;
};
} // namespace Varnel::Cli
