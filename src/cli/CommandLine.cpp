/*
 * Turns argv into a checked CommandLine with CLI11. Options are stored as raw strings, and exactly
 * one subcommand is required. After parsing, a Checker validates the server, simulation,
 * repository and --to values, stopping at the first problem. CLI11's own errors are printed by
 * CLI11 and mapped to an exit code; later problems come back as usage error text for the caller to
 * report. The result carries the command name and the JSON flag even on failure, so the error can
 * still be reported in the chosen form.
 */
#include "cli/CommandLine.h"

#include "cli/ExitCode.h"
#include "cli/ServerBase.h"

#include "model/FirmwareVersion.h"

#include <BuildSettings.h>

#include <CLI/CLI.hpp>

#include <array>
#include <utility>

namespace Varnel::Cli
{
namespace
{
constexpr const char* footerText =
    "Exit status:\n"
    "  0  success, or nothing to do (detect found one usable device, check and list got the list,\n"
    "     the update succeeded or the device is up to date)\n"
    "  1  refusal or failure: no usable device, the list could not be fetched, a refused file,\n"
    "     a declined confirmation, a failed update\n"
    "  2  usage error: a wrong option or argument, or an update that needs --yes because there is\n"
    "     no terminal to ask on (always with --json)\n"
    "\n"
    "An update asks for confirmation on the terminal (y/N) unless --yes is given; without a terminal,\n"
    "or with --json, it needs --yes. Status lines of a run and a progress bar (on a terminal only)\n"
    "are shown, then the result.\n\n";

// Option values as CLI11 stores them; an empty string means the option was not given, which is why
// empty values are refused at parse time.
struct Raw
{
    std::string server;
    std::string simulate;
    std::string repository;
    std::string toVersion;
    std::string file;
};

// What was read from the options, still unchecked, into the checked form.
struct Checker
{
    const Raw& raw;
    CommandLine& commandLine;
    bool simulationAvailable;

    bool check(juce::String& problem) const
    {
        // Short-circuits, so problem holds only the first failure; checkServer must run before
        // checkSimulation because checkRepository reads commandLine.serverBase to refuse --repo
        // with --server.
        return checkServer(problem) && checkSimulation(problem) && checkVersion(problem);
    }

    bool checkServer(juce::String& problem) const
    {
        if (raw.server.empty())
            return true;
        juce::String base;
        if (!readServerBase(juce::String::fromUTF8(raw.server.c_str()), base, problem))
        {
            problem = "--server: " + problem;
            return false;
        }
        commandLine.serverBase = base;
        return true;
    }

    bool checkSimulation(juce::String& problem) const
    {
        // --repo without --simulate is reported before anything about whether this build has a
        // simulation.
        if (raw.simulate.empty())
        {
            if (raw.repository.empty())
                return true;
            problem = "--repo is only used with --simulate";
            return false;
        }
        if (!simulationAvailable)
        {
            problem = "--simulate: this build has no simulation (it was built without VARNEL_CLI_SIMULATION)";
            return false;
        }
        SimulationSetup setup;
        if (!parseSimulationOption(juce::String::fromUTF8(raw.simulate.c_str()), setup, problem))
        {
            problem = "--simulate: " + problem;
            return false;
        }
        commandLine.simulation = setup;
        return checkRepository(problem);
    }

    bool checkRepository(juce::String& problem) const
    {
        if (raw.repository.empty())
            return true;
        if (commandLine.serverBase)
        {
            problem = "--repo and --server exclude each other: the repository is served only by the simulation's "
                      "own server";
            return false;
        }
        // A relative --repo path is resolved against the working folder, as the install file is.
        commandLine.repository =
            juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(raw.repository.c_str()));
        if (!commandLine.repository.isDirectory())
        {
            problem = "--repo: '" + commandLine.repository.getFullPathName() + "' is not a folder";
            return false;
        }
        return true;
    }

    bool checkVersion(juce::String& problem) const
    {
        if (raw.toVersion.empty())
            return true;
        FirmwareVersion version;
        if (!version.setFromText(juce::String::fromUTF8(raw.toVersion.c_str())))
        {
            problem = "--to: '" + juce::String::fromUTF8(raw.toVersion.c_str())
                      + "' is not a firmware version (for example 4.3 or 4.4-beta)";
            return false;
        }
        // Stores the parsed version's text rather than the raw argument, so requestedVersion is
        // always in canonical form.
        commandLine.requestedVersion = version.text;
        return true;
    }
};
} // namespace

ParsedCommandLine parseCommandLine(int argc, char** argv, bool simulationAvailable)
{
    CLI::App app{ "varnel-fwupdate - update the firmware of a Varnel Pendulo or Tocca II from a terminal or a "
                  "script, with the same checks and texts as the Varnel Firmware Update application" };
    app.name("varnel-fwupdate");
    app.footer(std::string(footerText) + simulationSyntaxHelp);
    app.require_subcommand(1, 1);
    app.set_version_flag("--version", std::string("varnel-fwupdate ") + BuildSettings::applicationVersion);
    // Lets options of the top level, such as --json or --yes, also be given after the subcommand's
    // name.
    app.fallthrough();

    Raw raw;
    CommandLine commandLine;
    app.add_flag("--json", commandLine.json, "Print one JSON object with the facts instead of text; never asks");
    app.add_flag("-y,--yes", commandLine.yes, "Answer the update's confirmation with yes");
    // A value left empty (an unset shell variable) would read as an option
    // not given: --simulate "" would then update the real instrument.
    const auto refuseEmpty = CLI::Validator(
        [](const std::string& value) { return value.empty() ? std::string("an empty value is not accepted") : ""; },
        "NOT EMPTY");
    app.add_option("--server", raw.server, "Firmware server base address for this run (http:// or https://)")
        ->check(refuseEmpty);
    app.add_option("--simulate", raw.simulate,
                   "Run against simulated devices and an in-process firmware server (see below)")
        ->check(refuseEmpty);
    app.add_option("--repo", raw.repository, "With --simulate: folder of .fw files to serve")->check(refuseEmpty);

    struct Entry
    {
        Command command;
        const char* name;
        const char* description;
    };
    constexpr std::array entries{
        Entry{ Command::detect, "detect", "Find the device: model, firmware version, how it was reached, flags" },
        Entry{ Command::check, "check", "Check for a firmware update, as the application's update check" },
        Entry{ Command::list, "list", "List the firmware versions offered for the connected model" },
        Entry{ Command::update, "update", "Update to the latest listed firmware, or to --to VERSION" },
        Entry{ Command::install, "install", "Install a firmware file (offline update)" },
    };
    std::vector<std::pair<Command, CLI::App*>> subcommands;
    for (const auto& entry : entries)
        subcommands.emplace_back(entry.command, app.add_subcommand(entry.name, entry.description));

    // Indexes 3 and 4 follow the order of entries (update, install); reordering entries would
    // attach these options to the wrong subcommand.
    subcommands[3].second->add_option("--to", raw.toVersion, "A listed version, for example 4.3")->check(refuseEmpty);
    subcommands[4].second->add_option("file", raw.file, "The .fw file")->required()->check(refuseEmpty);

    ParsedCommandLine parsed;
    try
    {
        app.parse(argc, argv);
    }
    catch (const CLI::ParseError& error)
    {
        // app.exit prints the help, the version or the parse error and returns CLI11's status: 0
        // after --help or --version, which stays exitSuccess, and anything else becomes exitUsage
        // (2).
        const int status = app.exit(error);
        parsed.exitCode = status == 0 ? exitSuccess : exitUsage;
        return parsed;
    }

    // With require_subcommand(1, 1), exactly one subcommand is parsed by this point, and the loop
    // picks it.
    for (const auto& [command, subcommand] : subcommands)
        if (subcommand->parsed())
        {
            commandLine.command = command;
            commandLine.commandName = subcommand->get_name();
        }
    // Copied before the checks, so a usage error found below can still be reported under the
    // command's name and in JSON.
    parsed.commandName = commandLine.commandName;
    parsed.json = commandLine.json;
    // Only resolved against the working folder here; whether the file exists or can be read is not
    // checked at this step.
    if (commandLine.command == Command::install)
        commandLine.firmwareFile =
            juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(raw.file.c_str()));

    const Checker checker{ raw, commandLine, simulationAvailable };
    if (!checker.check(parsed.usageError))
    {
        parsed.exitCode = exitUsage;
        return parsed;
    }
    parsed.commandLine = commandLine;
    return parsed;
}
} // namespace Varnel::Cli
