/*
 * Detects the device quietly, fetches the versions offered for its model and prints them under a
 * heading; fails if either step fails.
 */
#include "cli/Commands.h"
#include "cli/ExitCode.h"

namespace Varnel::Cli
{
int runList(Session& session, Report& report)
{
    juce::StringArray versions;
    if (!session.detectDevice(false) || !session.fetchVersions(versions))
        return exitFailure;

    report.note("Firmware versions offered for your " + deviceTypeName(session.detectedType) + ":");
    report.versions(versions, true);
    return exitSuccess;
}
} // namespace Varnel::Cli
