/*
 * Puts a shell script named zenity in a folder of this process's own at the front of PATH. Each
 * run of the script writes its arguments to an arguments file, one per line, and prints the answer
 * file, if there is one, as its reply. Tests set the reply with answerWith(), read what was asked
 * with lastArguments(), reset both files with clear(), and remove() deletes the folder.
 */
#include "FileDialogStub.h"

#include <cstdlib>
#include <unistd.h>

namespace Varnel::Testing
{
juce::File FileDialogStub::folder()
{
    // Worked out once per process; the process id keeps test processes running side by side apart.
    static const auto stubFolder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                       .getChildFile("varnel-file-dialog-" + juce::String(getpid()));
    return stubFolder;
}

void FileDialogStub::install()
{
    const auto dir = folder();
    dir.createDirectory();
    const auto script = dir.getChildFile("zenity");
    // Paths are single-quoted in the script; when no answer file exists, cat's error is discarded
    // and the reply is empty.
    script.replaceWithText("#!/bin/sh\n"
                           "printf '%s\\n' \"$@\" > '"
                               + dir.getChildFile("arguments").getFullPathName()
                               + "'\n"
                                 "cat '"
                               + dir.getChildFile("answer").getFullPathName() + "' 2>/dev/null\n",
                           false, false, "\n");
    // Without the execute bit, a PATH lookup would not find the script.
    script.setExecutePermission(true);

    const char* path = std::getenv("PATH");
    // Prepended, so the stub is found before any real zenity; when PATH is unset, "/usr/bin:/bin"
    // follows the stub folder.
    const auto newPath = dir.getFullPathName() + ":" + juce::String(path != nullptr ? path : "/usr/bin:/bin");
    setenv("PATH", newPath.toRawUTF8(), 1);
}

void FileDialogStub::remove()
{
    folder().deleteRecursively();
}

void FileDialogStub::answerWith(const juce::String& path)
{
    folder().getChildFile("answer").replaceWithText(path);
}

juce::StringArray FileDialogStub::lastArguments()
{
    juce::StringArray arguments;
    folder().getChildFile("arguments").readLines(arguments);
    // Drops empty lines, including those from empty arguments.
    arguments.removeEmptyStrings(false);
    return arguments;
}

void FileDialogStub::clear()
{
    folder().getChildFile("arguments").deleteFile();
    folder().getChildFile("answer").deleteFile();
}
} // namespace Varnel::Testing
