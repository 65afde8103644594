#include "cli/Commands.h"
#include "cli/ExitCode.h"

#include "model/FileAccessProblem.h"
#include "update/OfflineUpdateOffer.h"

namespace Varnel::Cli
{
int runInstall(Session& session, Report& report, const juce::File& firmwareFile)
{
    if (!session.detectDevice(false))
        return exitFailure;

    session.nameDevice();
    const auto decision =
        decideOfflineFile(firmwareFile, session.detectedType, session.currentVersion, session.targetVersion);
    report.fact("targetVersion", session.targetVersion.text);
    if (decision.dialog)
        report.dialog(*decision.dialog);
    if (decision.verdict == OfflineFileVerdict::refuse)
    {
        // The dialog's sentence covers every file that cannot be read; the
        // note says which case this is.
        if (const auto problem = fileAccessProblem(firmwareFile); problem.isNotEmpty())
            report.note("'" + firmwareFile.getFileName() + "' " + problem + ".");
        return exitFailure;
    }

    // A device without valid firmware takes the file without a comparison;
    // the job still checks its name and content before installing it.
    const auto question = decision.dialog ? decision.dialog->buttons[0]
                                          : "Install " + firmwareFile.getFileName() + " on your " + session.deviceName;
    session.engine().prepareUpdateFromFile(firmwareFile);
    return session.confirmAndRun(question);
}
} // namespace Varnel::Cli
