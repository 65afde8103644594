#pragma once

#include <juce_core/juce_core.h>

namespace Varnel::Testing
{
// A stand-in for the desktop's file dialog: a "zenity" first on PATH that
// records its arguments and answers with the path a test chose (or with
// nothing, as when the user cancels). JUCE looks for the program once per
// process, so install() must run before the first file chooser is made.
class FileDialogStub
{
public:
    static void install();
    static void remove();

    // The path the next dialog answers with; empty answers nothing.
    static void answerWith(const juce::String& path);

    // The arguments of the last dialog, one per element; empty before any.
    static juce::StringArray lastArguments();
    static void clear();

private:
    static juce::File folder();
};
} // namespace Varnel::Testing
