#pragma once

namespace Varnel::Cli
{
// The exit status of varnel-fwupdate, as its --help states it.
enum ExitCode : int
{
    // The command did what was asked, or there was nothing to do.
    exitSuccess = 0,
    // A refusal or a failure: no usable device, a failed list request, a
    // refused file, a declined confirmation, a failed update.
    exitFailure = 1,
    // The command line is wrong or lacks something.
    exitUsage = 2,
};
} // namespace Varnel::Cli
