/*
 * Entry point of varnel-fwtool. It declares four CLI11 subcommands, each bound to its own options,
 * parses the arguments and runs the one that was given. Exactly one subcommand is required. A
 * parse error, or a request for help or the version, is answered by CLI11 and mapped onto the
 * tool's own exit codes.
 */
#include "Commands.h"

#include <BuildSettings.h>
#include <fwserver/NginxSite.h>
#include <model/ProgramArguments.h>

#include <CLI/CLI.hpp>

#include <iostream>

using namespace Varnel::FwTool;

namespace
{
// Shown as the help footer; its numbers must stay in step with `ExitCode`.
constexpr const char* exitStatusHelp = "Exit status:\n"
                                       "  0  success (pack wrote the file, inspect read it, verify found it valid,\n"
                                       "     publish replaced OUT with the new publication)\n"
                                       "  1  inspect or verify refused the file, publish refused the repository or\n"
                                       "     OUT (which it then leaves as it was), or the output could not be written\n"
                                       "  2  usage error (bad option, model, version, page or unreadable input)\n";

// The options' defaults are those of the nginx site and of the server.
CLI::App* addPublishCommand(CLI::App& app, PublishOptions& publish)
{
    // A default-constructed site supplies the defaults. They are stored in the options before the
    // options are declared, so `capture_default_str` shows them in the help.
    const Varnel::Server::NginxSiteSettings siteDefaults;
    publish.listen = siteDefaults.listen.toStdString();
    publish.statisticsServer = siteDefaults.statisticsServer.toStdString();
    publish.toolVersion = Varnel::BuildSettings::applicationVersion;
    auto* command = app.add_subcommand(
        "publish", "Write a repository folder as static files and an nginx site (OUT/nginx-site.conf) that answer "
                   "as varnel-fwserver does; only stats.php is passed on to varnel-fwserver");
    command->add_option("REPO", publish.repository, "Folder of .fw files, as varnel-fwserver --repo")->required();
    command
        ->add_option("OUT", publish.output,
                     "Folder to publish into: new, empty or an earlier "
                     "publication, which is replaced only when all is written")
        ->required();
    command->add_option("--listen", publish.listen, "nginx listen value: port, address:port or both")
        ->capture_default_str();
    command
        ->add_option("--statistics-server", publish.statisticsServer,
                     "host:port of the varnel-fwserver that stores the usage statistics")
        ->capture_default_str();
    command->add_option("--root", publish.root,
                        "Absolute path where the web server will find OUT (default: OUT's own path)");
    command->add_option("--tool-version", publish.toolVersion, "Tool version answered by versionchecker.php")
        ->capture_default_str();
    return command;
}
} // namespace

int main(int mainArgumentCount, char** mainArguments)
{
    // The argument count and values are taken from `ProgramArguments`, not straight from `main`'s
    // own parameters.
    Varnel::ProgramArguments arguments(mainArgumentCount, mainArguments);
    const int argc = arguments.count();
    char** const argv = arguments.values();
    CLI::App app{ "varnel-fwtool - pack, inspect, verify and publish Varnel firmware files (.fw)" };
    // The usage line names the program, not the path it was started by.
    app.name("varnel-fwtool");
    app.footer(exitStatusHelp);
    // Both bounds are 1: with no subcommand, or with two, parsing fails.
    app.require_subcommand(1, 1);
    app.set_version_flag("--version", std::string("varnel-fwtool ") + Varnel::BuildSettings::applicationVersion);

    PackOptions pack;
    auto* packCommand = app.add_subcommand("pack", "Build a firmware file named <id>-<version>-<sha256>.fw");
    packCommand->add_option("--model", pack.model, "Device model: pendulo or tocca2")->required();
    packCommand->add_option("--version", pack.version, "Firmware version, for example 3.2 or 3.2-beta")->required();
    packCommand->add_option("--iv", pack.iv, "AES initialisation vector, 32 hex digits (default all zero)");
    packCommand->add_option("--out-dir", pack.outDir, "Folder to write the file into")->required();
    packCommand->add_option("--raw", pack.rawFile, "Raw binary split into 1024-byte pages from --first-page on");
    // The default of 4 comes from the initialiser in `PackOptions`.
    packCommand->add_option("--first-page", pack.firstPage, "First page number of --raw (default 4)");
    packCommand->add_option("--flag", pack.flaggedPages, "Page number whose bit 31 is set (repeatable)");
    packCommand->add_option("pages", pack.pageFiles, "Pages as <page>:<file>, each file at most 1024 bytes");

    std::string inspectPath;
    bool inspectJson = false;
    auto* inspectCommand = app.add_subcommand("inspect", "Show the header, pages and digest of a firmware file");
    inspectCommand->add_flag("--json", inspectJson, "Print one JSON object");
    inspectCommand->add_option("file", inspectPath, "The .fw file")->required();

    std::string verifyPath;
    auto* verifyCommand =
        app.add_subcommand("verify", "Check a stored firmware file exactly as the update tool loads it");
    verifyCommand->add_option("file", verifyPath, "The .fw file")->required();

    PublishOptions publish;
    auto* publishCommand = addPublishCommand(app, publish);

    try
    {
        app.parse(argc, argv);
    }
    catch (const CLI::ParseError& error)
    {
        // `app.exit` prints the help, the version or the error, and returns 0 only for help and
        // version. Every other status becomes `exitUsage`.
        const int status = app.exit(error);
        return status == 0 ? exitSuccess : exitUsage;
    }

    if (*packCommand)
        return runPack(pack);
    if (*inspectCommand)
        return runInspect(inspectPath, inspectJson);
    if (*publishCommand)
        return runPublish(publish);
    // Parsing has ensured that exactly one subcommand was given, so if it was none of the three
    // above it must be `verify`.
    return runVerify(verifyPath);
}
