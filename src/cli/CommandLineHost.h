#pragma once

#include "cli/Console.h"
#include "cli/Report.h"

#include "update/EngineHost.h"

namespace Varnel::Cli
{
// Runs the engine for the command line: status lines go to the report,
// progress to the console's bar. As in the application, a run offers no way
// to be cancelled, and the waits take their full time.
class CommandLineHost final : public EngineHost
{
public:
    CommandLineHost(Report& runReport, Console& runConsole)
        : report(runReport)
        , console(runConsole)
    {
    }

    void setProgress(double progress) override { console.setProgress(progress); }
    void setStatusMessage(const juce::String& message) override { report.statusLine(message); }
    bool shouldStop() const override { return false; }
    void wait(int milliseconds) override { juce::Thread::sleep(milliseconds); }

private:
    Report& report;
    Console& console;
};
} // namespace Varnel::Cli
