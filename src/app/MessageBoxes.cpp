/*
 * Shows every dialog of the application as JUCE's native message box, opened asynchronously and
 * tied to a weakly held anchor component. showDialog and showErrorBox both go through
 * showMessageBox, which builds the options, adds the buttons in the given order and wraps the
 * handler so that it receives a zero-based button index. On Linux and BSD the alert window's
 * return code is first mapped back to that index. Each box is followed by a call to
 * holdModalPlacementUntilSettled.
 */
#include "app/MessageBoxes.h"

#include "update/WindowPlacement.h"

namespace Varnel
{
namespace
{
// A function-local static, so the anchor exists on first use; if the anchored component is
// deleted, the SafePointer reads as null and dialogs get no associated component.
juce::Component::SafePointer<juce::Component>& dialogAnchor()
{
    static juce::Component::SafePointer<juce::Component> anchor;
    return anchor;
}
} // namespace

void setDialogAnchor(juce::Component* anchor)
{
    dialogAnchor() = anchor;
}

int buttonIndexFromAlertResult(int alertResult, int buttonCount)
{
    if (buttonCount <= 0)
        return 0;
    // With three buttons, result 1 gives index 0, result 2 gives 1, and result 0 (the last button)
    // gives 2; a count of zero or less always gives 0.
    return alertResult == 0 ? buttonCount - 1 : alertResult - 1;
}

void showMessageBox(juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message,
                    const juce::StringArray& buttons, ButtonHandler handler)
{
    auto options =
        juce::MessageBoxOptions().withIconType(icon).withTitle(title).withMessage(message).withAssociatedComponent(
            dialogAnchor().getComponent());
    for (const auto& button : buttons)
        options = options.withButton(button);

    const int buttonCount = buttons.size();
    // The handler and the button count are captured by value because the box returns before the
    // user answers.
    juce::NativeMessageBox::showAsync(options,
                                      [handler = std::move(handler), buttonCount](int result)
                                      {
                                          if (!handler)
                                              return;
#if JUCE_LINUX || JUCE_BSD
                                          // Only here does the return code need mapping; elsewhere
                                          // the result is passed on unchanged.
                                          handler(buttonIndexFromAlertResult(result, buttonCount));
#else
        juce::ignoreUnused(buttonCount);
        handler(result);
#endif
                                      });
    holdModalPlacementUntilSettled();
}

void showDialog(const DialogText& dialog, ButtonHandler handler)
{
    const auto icon =
        dialog.icon == DialogIcon::warning ? juce::MessageBoxIconType::WarningIcon : juce::MessageBoxIconType::InfoIcon;
    showMessageBox(icon, dialog.title, dialog.message, dialog.buttons, std::move(handler));
}

void showErrorBox(const juce::String& title, const juce::String& message)
{
    showMessageBox(juce::MessageBoxIconType::WarningIcon, title, message, { "Close" });
}
} // namespace Varnel
