// varnel-fwupdate: the firmware update from a terminal or a script. It runs
// the application's update engine and shows the application's dialog texts,
// without any window.
#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/ExitCode.h"
#include "cli/SimulationSupport.h"
#include "cli/Terminal.h"
#include "model/ProgramArguments.h"

#include <juce_events/juce_events.h>

namespace
{
using namespace Varnel::Cli;

std::unique_ptr<DeviceEnvironment> makeEnvironment(const CommandLine& commandLine, juce::String& problem)
{
    if (commandLine.simulation)
        return makeSimulatedEnvironment({ *commandLine.simulation, commandLine.repository, commandLine.serverBase },
                                        problem);

    auto endpoints = Varnel::defaultServerEndpoints();
    if (commandLine.serverBase)
        endpoints.firmwareServerBase = *commandLine.serverBase;
    return makeSystemEnvironment(endpoints);
}

int runCommand(Session& session, Report& report, const CommandLine& commandLine)
{
    switch (commandLine.command)
    {
    case Command::detect: return runDetect(session);
    case Command::check: return runCheck(session, report);
    case Command::list: return runList(session, report);
    case Command::update: return runUpdate(session, report, commandLine.requestedVersion);
    case Command::install: return runInstall(session, report, commandLine.firmwareFile);
    }
    return exitUsage;
}

int run(const CommandLine& commandLine)
{
    // The main thread is JUCE's message thread, as in the application. No
    // window is made: only the message loop is needed.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    Console console(!commandLine.json && standardOutputIsTerminal());
    Report report(commandLine.json ? OutputMode::json : OutputMode::text, console, commandLine.commandName);

    juce::String problem;
    const auto environment = makeEnvironment(commandLine, problem);
    if (environment == nullptr)
    {
        report.failure(problem);
        return report.finish(exitFailure);
    }
    report.setEndpoints(environment->endpoints());

    int status = exitFailure;
    {
        // Every engine goes before the environment it was made on.
        Session session(*environment, report, console, { commandLine.yes, !commandLine.json });
        status = runCommand(session, report, commandLine);
    }
    return report.finish(status);
}

int reportUsageError(const ParsedCommandLine& parsed)
{
    Console console(false);
    Report report(parsed.json ? OutputMode::json : OutputMode::text, console, parsed.commandName);
    report.usageError(parsed.usageError);
    return report.finish(exitUsage);
}
} // namespace

int main(int mainArgumentCount, char** mainArguments)
{
    Varnel::ProgramArguments arguments(mainArgumentCount, mainArguments);
    const int argc = arguments.count();
    char** const argv = arguments.values();
    const auto parsed = parseCommandLine(argc, argv, simulationAvailable());
    if (!parsed.commandLine)
        return parsed.usageError.isNotEmpty() ? reportUsageError(parsed) : parsed.exitCode;

    // Before anything else: the process may be started again with the USB
    // emulation in place.
    if (parsed.commandLine->simulation)
        prepareSimulatedProcess(argc, argv);

    return run(*parsed.commandLine);
}
