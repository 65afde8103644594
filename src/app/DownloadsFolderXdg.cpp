#include "app/DownloadsFolder.h"

namespace Varnel
{
namespace
{
// The download folder named in the desktop's user-dirs.dirs, whose lines
// read XDG_DOWNLOAD_DIR="$HOME/Name" or hold an absolute path; the home
// folder itself there means the user has none.
juce::File configuredDownloadsFolder(const juce::File& home)
{
    const auto configHome = juce::SystemStats::getEnvironmentVariable("XDG_CONFIG_HOME", {});
    const auto configFolder = configHome.startsWithChar('/') ? juce::File(configHome) : home.getChildFile(".config");
    juce::StringArray lines;
    configFolder.getChildFile("user-dirs.dirs").readLines(lines);
    for (const auto& line : lines)
    {
        const auto setting = line.trim();
        if (!setting.startsWith("XDG_DOWNLOAD_DIR="))
            continue;
        auto path = setting.fromFirstOccurrenceOf("=", false, false).trim().unquoted();
        if (path.startsWith("$HOME"))
            path = home.getFullPathName() + path.substring(5);
        if (!juce::File::isAbsolutePath(path))
            return {};
        const juce::File folder(path);
        return folder != home ? folder : juce::File();
    }
    return {};
}
} // namespace

juce::File userDownloadsFolder()
{
    const auto home = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    if (const auto configured = configuredDownloadsFolder(home); configured.isDirectory())
        return configured;
    const auto usual = home.getChildFile("Downloads");
    return usual.isDirectory() ? usual : juce::File();
}
} // namespace Varnel
