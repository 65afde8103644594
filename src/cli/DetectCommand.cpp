/*
 * Detects the device and prints its details; failure when none is usable.
 */
#include "cli/Commands.h"
#include "cli/ExitCode.h"

namespace Varnel::Cli
{
int runDetect(Session& session)
{
    return session.detectDevice(true) ? exitSuccess : exitFailure;
}
} // namespace Varnel::Cli
