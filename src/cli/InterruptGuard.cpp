/*
 * Records SIGINT and SIGTERM in a flag instead of letting them end the process, and puts the
 * earlier handlers back when the guard is destroyed.
 */
#include "cli/InterruptGuard.h"

namespace Varnel::Cli
{
namespace
{
volatile std::sig_atomic_t interruptSeen = 0;

extern "C" void recordInterrupt(int)
{
    interruptSeen = 1;
}
} // namespace

InterruptGuard::InterruptGuard()
    : previousInterruptHandler(std::signal(SIGINT, recordInterrupt))
    , previousTerminateHandler(std::signal(SIGTERM, recordInterrupt))
{
    // Cleared so an interrupt seen under an earlier guard does not count for this one.
    interruptSeen = 0;
}

InterruptGuard::~InterruptGuard()
{
    // SIG_ERR means installing failed and no earlier handler was saved, so the default is
    // restored.
    std::signal(SIGINT, previousInterruptHandler == SIG_ERR ? SIG_DFL : previousInterruptHandler);
    std::signal(SIGTERM, previousTerminateHandler == SIG_ERR ? SIG_DFL : previousTerminateHandler);
}

bool InterruptGuard::interruptRequested() const
{
    return interruptSeen != 0;
}
} // namespace Varnel::Cli
