#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Varnel
{
// JUCE's own file dialog (used where the desktop has no file dialog program)
// opens with the keyboard on its window, not on a control, so a name typed
// at once would be lost. This gives its file name field the keyboard once
// the window has it, and hands the field whatever is typed before. It must
// outlive the dialog.
class FileDialogFocus final : private juce::KeyListener
{
public:
    FileDialogFocus() = default;
    FileDialogFocus(const FileDialogFocus&) = delete;
    FileDialogFocus& operator=(const FileDialogFocus&) = delete;
    ~FileDialogFocus() override;

    // Right after a file dialog was launched; does nothing unless the modal
    // window is JUCE's file dialog.
    void takeOver();

private:
    bool keyPressed(const juce::KeyPress& key, juce::Component* origin) override;

    juce::Component::SafePointer<juce::FileChooserDialogBox> dialog;
    juce::Component::SafePointer<juce::TextEditor> fileName;
};
} // namespace Varnel
