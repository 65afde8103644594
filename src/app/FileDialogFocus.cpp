#include "app/FileDialogFocus.h"

namespace Varnel
{
namespace
{
constexpr int focusPollMilliseconds = 50;
constexpr int focusPolls = 200;

// The first component of that type in the tree below the component, in the
// order of the children.
template <typename Wanted>
Wanted* findInside(juce::Component& component)
{
    for (auto* child : component.getChildren())
    {
        if (auto* wanted = dynamic_cast<Wanted*>(child))
            return wanted;
        if (auto* inside = findInside<Wanted>(*child))
            return inside;
    }
    return nullptr;
}

// Asked before its window has the keyboard, JUCE forgets the request and
// gives the keyboard to the window itself when it gets it.
void focusOnceWindowIsFocused(juce::Component::SafePointer<juce::TextEditor> field, int pollsLeft)
{
    if (field == nullptr || pollsLeft == 0)
        return;
    if (const auto* window = field->getPeer(); window != nullptr && window->isFocused())
    {
        field->grabKeyboardFocus();
        return;
    }
    juce::Timer::callAfterDelay(focusPollMilliseconds,
                                [field, pollsLeft] { focusOnceWindowIsFocused(field, pollsLeft - 1); });
}
} // namespace

FileDialogFocus::~FileDialogFocus()
{
    if (dialog != nullptr)
        dialog->removeKeyListener(this);
}

void FileDialogFocus::takeOver()
{
    if (dialog != nullptr)
        dialog->removeKeyListener(this);
    dialog = dynamic_cast<juce::FileChooserDialogBox*>(juce::Component::getCurrentlyModalComponent());
    auto* browser = dialog != nullptr ? findInside<juce::FileBrowserComponent>(*dialog) : nullptr;
    // The browser's only text field is its file name field.
    fileName = browser != nullptr ? findInside<juce::TextEditor>(*browser) : nullptr;
    if (fileName == nullptr)
        return;
    dialog->addKeyListener(this);
    focusOnceWindowIsFocused(fileName, focusPolls);
}

bool FileDialogFocus::keyPressed(const juce::KeyPress& key, juce::Component*)
{
    if (dialog == nullptr || fileName == nullptr || key.getTextCharacter() < ' ')
        return false;
    // A control of the dialog that has the keyboard handles its keys.
    if (const auto* focused = juce::Component::getCurrentlyFocusedComponent();
        focused != nullptr && dialog->isParentOf(focused))
        return false;
    fileName->grabKeyboardFocus();
    return fileName->keyPressed(key);
}
} // namespace Varnel
