#pragma once

#include <csignal>

namespace Varnel::Cli
{
// While one exists, an interrupt (Ctrl+C) or a termination request does not
// end the process: a firmware update cut off half-way would leave the device
// in its bootloader. The request is only recorded, so the user can be told
// to wait. One at a time; made and destroyed on the main thread.
class InterruptGuard
{
public:
    InterruptGuard();
    ~InterruptGuard();

    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

    bool interruptRequested() const;

private:
    using Handler = void (*)(int);
    Handler previousInterruptHandler;
    Handler previousTerminateHandler;
};
} // namespace Varnel::Cli
