#pragma once

#include <atomic>

namespace Varnel::Sim
{
// For the main loops of the real-kernel helper programs: the returned flag
// turns true on SIGINT or SIGTERM.
const std::atomic<bool>& stopOnSignals();
} // namespace Varnel::Sim
