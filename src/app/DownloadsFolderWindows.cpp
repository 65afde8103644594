#include "app/DownloadsFolder.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

namespace Varnel
{
juce::File userDownloadsFolder()
{
    // Where the user has moved it, which Explorer and the browsers follow.
    PWSTR path = nullptr;
    juce::File folder;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, 0, nullptr, &path)))
        folder = juce::File(juce::String(path));
    CoTaskMemFree(path);
    if (folder.isDirectory())
        return folder;
    const auto usual = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile("Downloads");
    return usual.isDirectory() ? usual : juce::File();
}
} // namespace Varnel
