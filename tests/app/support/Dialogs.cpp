/*
 * Finds the modal alert windows among JUCE's top-level windows, waits for them by running the
 * message loop, reads back what they show and presses their buttons as a click would. The waits
 * poll openDialogs() from a runMessageLoopUntil predicate. press() and dismissAllDialogs() end
 * with settle(), so work queued by a dialog closing gets to run before the caller goes on. These
 * functions run the message loop, so they belong on the message thread.
 */
#include "Dialogs.h"

#include "support/MessageLoop.h"

namespace Varnel::Testing
{
namespace
{
std::vector<juce::TextButton*> buttonsOf(const juce::AlertWindow& dialog)
{
    // Only direct children that are TextButtons count, in child order; describe() and press() both
    // rely on this order.
    std::vector<juce::TextButton*> buttons;
    for (auto* child : dialog.getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*>(child))
            buttons.push_back(button);
    return buttons;
}

bool isOpen(const juce::AlertWindow* dialog)
{
    // Compares pointers only; a dialog that has left modal state or was hidden counts as closed
    // even while its window still exists.
    for (auto* open : openDialogs())
        if (open == dialog)
            return true;
    return false;
}
} // namespace

std::vector<juce::AlertWindow*> openDialogs()
{
    std::vector<juce::AlertWindow*> dialogs;
    // With false, isCurrentlyModal counts any window on the modal stack, not just the foremost
    // one, so nested dialogs are all listed.
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto* dialog = dynamic_cast<juce::AlertWindow*>(juce::TopLevelWindow::getTopLevelWindow(i)))
            if (dialog->isCurrentlyModal(false) && dialog->isVisible())
                dialogs.push_back(dialog);
    return dialogs;
}

juce::StringArray openDialogTitles()
{
    juce::StringArray titles;
    for (auto* dialog : openDialogs())
        titles.add(dialog->getName());
    return titles;
}

juce::AlertWindow* waitForDialog(const juce::String& title, int timeoutMs)
{
    juce::AlertWindow* found = nullptr;
    Varnel::Test::runMessageLoopUntil(
        [&]
        {
            // When several open dialogs share the title, the last one in the list wins.
            for (auto* dialog : openDialogs())
                if (dialog->getName() == title)
                    found = dialog;
            return found != nullptr;
        },
        timeoutMs);
    return found;
}

juce::AlertWindow* waitForAnyDialog(int timeoutMs)
{
    juce::AlertWindow* found = nullptr;
    Varnel::Test::runMessageLoopUntil(
        [&]
        {
            const auto dialogs = openDialogs();
            // When several are open, the last in openDialogs() order is taken.
            found = dialogs.empty() ? nullptr : dialogs.back();
            return found != nullptr;
        },
        timeoutMs);
    return found;
}

DialogView describe(const juce::AlertWindow& dialog)
{
    DialogView view;
    view.title = dialog.getName();
    // JUCE keeps the message only in the window's accessible description,
    // as "<title>. <message>".
    view.message = dialog.getDescription().fromFirstOccurrenceOf(view.title + ". ", false, false);
    view.icon = dialog.getAlertType();
    for (auto* button : buttonsOf(dialog))
        view.buttons.add(button->getButtonText());
    return view;
}

bool press(juce::AlertWindow* dialog, const juce::String& buttonText)
{
    if (dialog == nullptr)
        return false;
    for (auto* button : buttonsOf(*dialog))
    {
        // Only the first button whose text matches exactly is clicked.
        if (button->getButtonText() != buttonText)
            continue;
        button->triggerClick();
        // The SafePointer becomes null if the window is deleted, so the predicate never touches a
        // deleted dialog; isOpen only compares the pointer's value.
        const juce::Component::SafePointer<juce::AlertWindow> watched(dialog);
        // False when the dialog was neither deleted nor closed before runMessageLoopUntil gave up.
        const bool closed = Varnel::Test::runMessageLoopUntil([&] { return watched == nullptr || !isOpen(dialog); });
        settle();
        return closed;
    }
    return false;
}

void settle(int milliseconds)
{
    // Always runs the dispatch loop for the whole time, even when nothing is pending.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

juce::String shownText(const juce::Label& label)
{
    const auto font = label.getFont();
    // The text area is the label's bounds less its border, as floats for the glyph layout.
    const auto area = label.getBorderSize().subtractedFrom(label.getLocalBounds()).toFloat();
    juce::GlyphArrangement glyphs;
    // The line limit is the area height over the font height, at least 1: a 40 px area with a 15
    // px font allows 2 lines.
    glyphs.addFittedText(font, label.getText(), area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                         label.getJustificationType(),
                         juce::jmax(1, static_cast<int>(area.getHeight() / font.getHeight())),
                         label.getMinimumHorizontalScale());
    juce::String shown;
    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
        shown += juce::String::charToString(glyphs.getGlyph(i).getCharacter());
    return shown;
}

void dismissAllDialogs()
{
    for (auto* dialog : openDialogs())
        dialog->exitModalState(0);
    settle();
}
} // namespace Varnel::Testing
