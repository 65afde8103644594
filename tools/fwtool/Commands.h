#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace Varnel::FwTool
{
// Exit status of every command: documented in --help.
enum ExitCode
{
    exitSuccess = 0,
    exitRefused = 1,
    exitUsage = 2,
};

struct PackOptions
{
    std::string model;
    std::string version;
    std::string iv;
    std::string outDir;
    std::vector<std::string> pageFiles; // "<page>:<file>"
    std::string rawFile;
    int firstPage = 4;
    std::vector<int> flaggedPages;
};

struct PublishOptions
{
    std::string repository;
    std::string output;
    std::string listen;
    std::string statisticsServer;
    std::string root; // empty: the output folder
    std::string toolVersion;
};

int runPack(const PackOptions& options);
int runPublish(const PublishOptions& options);
int runInspect(const std::string& path, bool asJson);
int runVerify(const std::string& path);

// Command-line arguments are UTF-8; a file named there is found from the
// working folder.
inline juce::String argumentText(const std::string& argument)
{
    return juce::String::fromUTF8(argument.c_str());
}
inline juce::File fileFromArgument(const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(path);
}

// Writes a line to standard error, for refusals and usage errors.
void printError(const juce::String& message);
} // namespace Varnel::FwTool
