#pragma once

#include "cli/SimulationOption.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace Varnel::Cli
{
enum class Command
{
    detect,
    check,
    list,
    update,
    install,
};

// A command line that was read and checked.
struct CommandLine
{
    Command command = Command::detect;
    juce::String commandName;
    bool json = false;
    bool yes = false;
    // Set by --server: the firmware server base, ending with "/".
    std::optional<juce::String> serverBase;
    std::optional<SimulationSetup> simulation;
    // --repo; none for the generated demo repository.
    juce::File repository;
    // update --to, as the canonical version text; empty for the latest.
    juce::String requestedVersion;
    // install <file>, resolved against the working folder.
    juce::File firmwareFile;
};

struct ParsedCommandLine
{
    // Set when the command is to run.
    std::optional<CommandLine> commandLine;
    // Otherwise: the exit code (0 after --help).
    int exitCode = 0;
    // A usage error found after the options were read; the parser's own
    // errors are already printed.
    juce::String usageError;
    juce::String commandName;
    bool json = false;
};

ParsedCommandLine parseCommandLine(int argc, char** argv, bool simulationAvailable);
} // namespace Varnel::Cli
