// varnel-fwserver: the reference firmware server, for development and tests.
#include "fwserver/FirmwareServer.h"

#include <BuildSettings.h>
#include <CLI/CLI.hpp>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <iostream>
#include <thread>

namespace
{
// requestStop writes it from signal context and main's polling loop reads it; the atomic keeps
// that exchange defined.
std::atomic<bool> stopRequested{ false };

extern "C" void requestStop(int)
{
    stopRequested = true;
}

// Each waiting client holds an open file; the soft limit is often a small
// part of what the system allows.
void raiseOpenFileLimit()
{
    rlimit files{};
    // Nothing changes when the limits cannot be read or the soft limit already equals the hard
    // one; a failed setrlimit is ignored, and the old limit stays.
    if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur >= files.rlim_max)
        return;
    files.rlim_cur = files.rlim_max;
    (void)setrlimit(RLIMIT_NOFILE, &files);
}
} // namespace

int main(int argc, char** argv)
{
    CLI::App app{ "varnel-fwserver - reference firmware server: firmware lists and files, tool version and usage "
                  "statistics" };
    // The usage line names the program, not the path it was started by.
    app.name("varnel-fwserver");
    // --version prints the program name with the build's version and exits.
    app.set_version_flag("--version", std::string("varnel-fwserver ") + Varnel::BuildSettings::applicationVersion);
    std::string repositoryFolder;
    Varnel::Server::ServerOptions options;
    std::string statisticsDatabase;
    // Starts from the options default, so capture_default_str shows it in the help.
    std::string toolVersion = options.toolVersion.toStdString();

    app.add_option("--repo", repositoryFolder, "Folder of .fw files named <model>-<version>-<sha256>.fw")->required();
    app.add_option("--bind", options.bindAddress, "Address to listen on")->capture_default_str();
    app.add_option("--port", options.port, "Port to listen on; 0 picks a free one")
        ->capture_default_str()
        ->check(CLI::Range(0, 65535));
    app.add_option("--stats-db", statisticsDatabase, "SQLite file for usage statistics (default: in memory)");
    app.add_option("--tool-version", toolVersion, "Tool version reported by versionchecker.php")->capture_default_str();
    // CLI11_PARSE returns from main on --help, --version or a bad argument, before anything
    // starts.
    CLI11_PARSE(app, argc, argv);

    // An empty --stats-db leaves an empty File for no file; any relative path resolves against the
    // working directory.
    options.statisticsDatabase = statisticsDatabase.empty()
                                     ? juce::File()
                                     : juce::File::getCurrentWorkingDirectory().getChildFile(statisticsDatabase);
    options.toolVersion = juce::String::fromUTF8(toolVersion.c_str());

    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile(repositoryFolder);
    auto load = Varnel::Server::FirmwareRepository::fromFolder(folder);
    for (const auto& warning : load.warnings)
        std::cerr << warning << '\n';
    // The warnings print either way; only a missing folder stops the program, with exit code 1.
    if (!load.folderFound)
        return 1;

    // Raised before the server starts, so the higher limit is in force when connections arrive.
    raiseOpenFileLimit();
    Varnel::Server::FirmwareServer server(options);
    server.setRepository(std::move(load.repository));

    // The handlers are set before start, so from then on a signal ends the wait loop below.
    std::signal(SIGINT, requestStop);
    std::signal(SIGTERM, requestStop);

    juce::String error;
    if (!server.start(error))
    {
        std::cerr << "error: " << error << '\n';
        return 1;
    }
    // std::endl flushes, so a script reading standard output sees the address at once.
    std::cout << "listening on " << server.baseUrl() << std::endl;

    // Polling every 100 ms bounds the delay between a signal and stop().
    while (!stopRequested)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    server.stop();
    return 0;
}
