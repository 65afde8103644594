/*
 * Installs SIGINT and SIGTERM handlers that set one shared atomic flag; each call reinstalls them
 * and returns that same flag.
 */
#include "sim/gadget/StopSignals.h"

#include <csignal>

namespace Varnel::Sim
{
namespace
{
std::atomic<bool> stopRequested{ false };

extern "C" void requestStop(int)
{
    stopRequested = true;
}
} // namespace

const std::atomic<bool>& stopOnSignals()
{
    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);
    return stopRequested;
}
} // namespace Varnel::Sim
