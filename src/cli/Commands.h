#pragma once

#include "cli/Session.h"

namespace Varnel::Cli
{
// The commands of varnel-fwupdate. Each returns its exit code.
int runDetect(Session& session);
int runCheck(Session& session, Report& report);
int runList(Session& session, Report& report);
// requestedVersion: the canonical text of --to, or empty for the first listed
// version.
int runUpdate(Session& session, Report& report, const juce::String& requestedVersion);
int runInstall(Session& session, Report& report, const juce::File& firmwareFile);
} // namespace Varnel::Cli
