#include "Commands.h"

#include <BuildSettings.h>
#include <model/ProgramArguments.h>

#include <CLI/CLI.hpp>

#include <iostream>

using namespace Varnel::FwTool;

namespace
{
constexpr const char* exitStatusHelp = "Exit status:\n"
                                       "  0  success (pack wrote the file, inspect read it, verify found it valid)\n"
                                       "  1  inspect or verify refused the file, or the output could not be written\n"
                                       "  2  usage error (bad option, model, version, page or unreadable input)\n";
} // namespace

int main(int mainArgumentCount, char** mainArguments)
{
    Varnel::ProgramArguments arguments(mainArgumentCount, mainArguments);
    const int argc = arguments.count();
    char** const argv = arguments.values();
    CLI::App app{ "varnel-fwtool - pack, inspect and verify Varnel firmware files (.fw)" };
    // The usage line names the program, not the path it was started by.
    app.name("varnel-fwtool");
    app.footer(exitStatusHelp);
    app.require_subcommand(1, 1);
    app.set_version_flag("--version", std::string("varnel-fwtool ") + Varnel::BuildSettings::applicationVersion);

    PackOptions pack;
    auto* packCommand = app.add_subcommand("pack", "Build a firmware file named <id>-<version>-<sha256>.fw");
    packCommand->add_option("--model", pack.model, "Device model: pendulo or tocca2")->required();
    packCommand->add_option("--version", pack.version, "Firmware version, for example 3.2 or 3.2-beta")->required();
    packCommand->add_option("--iv", pack.iv, "AES initialisation vector, 32 hex digits (default all zero)");
    packCommand->add_option("--out-dir", pack.outDir, "Folder to write the file into")->required();
    packCommand->add_option("--raw", pack.rawFile, "Raw binary split into 1024-byte pages from --first-page on");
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

    try
    {
        app.parse(argc, argv);
    }
    catch (const CLI::ParseError& error)
    {
        const int status = app.exit(error);
        return status == 0 ? exitSuccess : exitUsage;
    }

    if (*packCommand)
        return runPack(pack);
    if (*inspectCommand)
        return runInspect(inspectPath, inspectJson);
    return runVerify(verifyPath);
}
