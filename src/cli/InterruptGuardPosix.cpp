#include "cli/InterruptGuard.h"

#include <array>
#include <csignal>

#include <signal.h>

namespace Varnel::Cli
{
namespace
{
volatile std::sig_atomic_t interruptSeen = 0;

constexpr std::array guardedSignals{ SIGINT, SIGTERM, SIGHUP };
std::array<struct sigaction, guardedSignals.size()> previousActions{};

extern "C" void recordInterrupt(int)
{
    interruptSeen = 1;
}
} // namespace

// sigaction keeps the handler in place for every further signal, and
// SA_RESTART keeps the update's own reads and waits from failing with EINTR.
InterruptGuard::InterruptGuard()
{
    interruptSeen = 0;
    struct sigaction recording
    {
    };
    recording.sa_handler = recordInterrupt;
    sigemptyset(&recording.sa_mask);
    recording.sa_flags = SA_RESTART;
    for (std::size_t index = 0; index < guardedSignals.size(); ++index)
        sigaction(guardedSignals[index], &recording, &previousActions[index]);
}

InterruptGuard::~InterruptGuard()
{
    for (std::size_t index = 0; index < guardedSignals.size(); ++index)
        sigaction(guardedSignals[index], &previousActions[index], nullptr);
}

bool InterruptGuard::interruptRequested() const
{
    return interruptSeen != 0;
}
} // namespace Varnel::Cli
