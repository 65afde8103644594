// The keyboard, with real key presses through the X server: the focus shows,
// Tab and Shift-Tab move it, Enter and Space press the focused button,
// Escape presses a dialog's "Close" and nothing on the main window, letters
// press nothing, and a button that starts a downgrade is pressed only after
// the user has moved the focus to it.
#include "Keyboard.h"
#include "AppHarness.h"
#include "ScreenPixels.h"

#include "app/MessageBoxes.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

using namespace Varnel;
using namespace Varnel::Testing;

namespace
{
juce::TextButton* dialogButton(juce::AlertWindow* dialog, const juce::String& text)
{
    if (dialog != nullptr)
        for (auto* child : dialog->getChildren())
            if (auto* button = dynamic_cast<juce::TextButton*>(child);
                button != nullptr && button->getButtonText() == text)
                return button;
    return nullptr;
}

bool focusMovesTo(juce::Component& expected)
{
    return Varnel::Test::runMessageLoopUntil([&] { return focusedComponent() == &expected; });
}

juce::Image snapshotOf(juce::Component& component)
{
    return component.createComponentSnapshot(component.getLocalBounds());
}

bool looksDifferent(const juce::Image& first, const juce::Image& second)
{
    if (first.getBounds() != second.getBounds())
        return true;
    for (int y = 0; y < first.getHeight(); ++y)
        for (int x = 0; x < first.getWidth(); ++x)
            if (first.getPixelAt(x, y) != second.getPixelAt(x, y))
                return true;
    return false;
}
} // namespace

TEST(Keyboard, MainPanelButtonsTakeTheFocusAndAnswerKeys)
{
    AppHarness harness;
    harness.start();
    auto& panel = harness.panel();
    int checks = 0;
    int closes = 0;
    panel.refreshButton.onRefresh = [&] { ++checks; };
    panel.closeButton.onClick = [&] { ++closes; };

    ASSERT_TRUE(focusWindowOf(panel));
    ASSERT_TRUE(focusMovesTo(panel.refreshButton));
    const auto refreshWithFocus = snapshotOf(panel.refreshButton);

    // The focus shows: each button looks different once it has lost it.
    ASSERT_TRUE(pressKey("Tab"));
    ASSERT_TRUE(focusMovesTo(panel.closeButton));
    EXPECT_TRUE(looksDifferent(snapshotOf(panel.refreshButton), refreshWithFocus));
    const auto closeWithFocus = snapshotOf(panel.closeButton);
    ASSERT_TRUE(pressKey("Tab"));
    ASSERT_TRUE(focusMovesTo(panel.refreshButton));
    EXPECT_TRUE(looksDifferent(snapshotOf(panel.closeButton), closeWithFocus));
    ASSERT_TRUE(pressKey("shift+Tab"));
    ASSERT_TRUE(focusMovesTo(panel.closeButton));
    ASSERT_TRUE(pressKey("shift+Tab"));
    ASSERT_TRUE(focusMovesTo(panel.refreshButton));

    // Letters press nothing; Enter and Space press the focused button.
    ASSERT_TRUE(pressKey("c"));
    ASSERT_TRUE(pressKey("Return"));
    ASSERT_TRUE(Varnel::Test::runMessageLoopUntil([&] { return checks == 1; }));
    ASSERT_TRUE(pressKey("space"));
    ASSERT_TRUE(Varnel::Test::runMessageLoopUntil([&] { return checks == 2; }));
    EXPECT_EQ(closes, 0);

    // Escape closes dialogs only: on the main window it presses nothing,
    // whichever button has the focus, so a second Escape after a dialog
    // never quits the tool.
    for (juce::Button* focused : std::initializer_list<juce::Button*>{ &panel.closeButton, &panel.refreshButton })
    {
        focused->grabKeyboardFocus();
        ASSERT_TRUE(focusMovesTo(*focused));
        ASSERT_TRUE(pressKey("Escape"));
        settle(300);
    }
    EXPECT_EQ(closes, 0);
    EXPECT_EQ(checks, 2);
    EXPECT_TRUE(Varnel::Testing::keepScreenshot("escape_on_the_main_window_leaves_it_open"));
}

TEST(Keyboard, DowngradeOfferIsPressedOnlyAfterTheUserMovedTheFocusThere)
{
    AppHarness harness;
    Sim::DeviceSettings settings;
    settings.model = DeviceType::tocca2;
    settings.firmwareVersion = FirmwareVersion::textToNumber("4.4-beta");
    const auto device = harness.addDevice(settings);
    harness.start();

    auto* dialog = harness.checkForUpdates("Older firmware available");
    ASSERT_NE(dialog, nullptr);
    auto* downgrade = dialogButton(dialog, "DOWNGRADE to FW 4.3");
    auto* close = dialogButton(dialog, "Close");
    ASSERT_NE(downgrade, nullptr);
    ASSERT_NE(close, nullptr);

    // The box opens with the focus on "Close", shown; the letter of the
    // downgrade presses nothing, Enter presses "Close".
    ASSERT_TRUE(focusWindowOf(*dialog));
    ASSERT_TRUE(focusMovesTo(*close));
    const auto closeWithFocus = snapshotOf(*close);
    ASSERT_TRUE(pressKey("d"));
    settle(300);
    ASSERT_EQ(openDialogTitles(), juce::StringArray{ "Older firmware available" });
    const juce::Component::SafePointer<juce::AlertWindow> watched(dialog);
    ASSERT_TRUE(pressKey("Return"));
    ASSERT_TRUE(Varnel::Test::runMessageLoopUntil([&] { return watched == nullptr || openDialogs().empty(); }));
    settle(300);
    EXPECT_TRUE(openDialogs().empty()) << openDialogTitles().joinIntoString(", ");
    EXPECT_EQ(device->recordedVersion(), FirmwareVersion::textToNumber("4.4-beta"));

    // Tab wraps round from "Close" to the downgrade; then Enter presses it.
    dialog = harness.checkForUpdates("Older firmware available");
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(focusWindowOf(*dialog));
    ASSERT_TRUE(focusMovesTo(*dialogButton(dialog, "Close")));
    ASSERT_TRUE(pressKey("Tab"));
    ASSERT_TRUE(focusMovesTo(*dialogButton(dialog, "DOWNGRADE to FW 4.3")));
    EXPECT_TRUE(looksDifferent(snapshotOf(*dialogButton(dialog, "Close")), closeWithFocus));
    ASSERT_TRUE(pressKey("Return"));
    auto* result = harness.waitForResult();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->getName(), "Firmware update successful");
    EXPECT_EQ(device->recordedVersion(), FirmwareVersion::textToNumber("4.3"));
}

TEST(Keyboard, DialogButtonsFollowTabAndAnswerEnterSpaceAndEscape)
{
    // Any box of the application; the offline confirmation's downgrade
    // included.
    AppHarness harness;
    harness.start();

    struct Case
    {
        juce::StringArray buttons;
        juce::String firstFocused;
        juce::StringArray keys; // after the box has the focus
        int pressed;
    };
    const std::vector<Case> cases{
        { { "Upgrade", "See Changelog", "Close" }, "Upgrade", { "u", "s", "Tab", "space" }, 1 },
        { { "Upgrade", "See Changelog", "Close" }, "Upgrade", { "shift+Tab", "Return" }, 2 },
        { { "Upgrade", "See Changelog", "Close" }, "Upgrade", { "Escape" }, 2 },
        { { "Update offline", "Close" }, "Update offline", { "Return" }, 0 },
        { { "DOWNGRADE to FW 3.0", "See Changelog", "Close" }, "Close", { "d", "space" }, 2 },
        { { "DOWNGRADE to FW 3.0", "See Changelog", "Close" }, "Close", { "shift+Tab", "Return" }, 1 },
        { { "Close" }, "Close", { "Escape" }, 0 },
    };
    for (const auto& item : cases)
    {
        SCOPED_TRACE(item.buttons.joinIntoString(", ") + ": " + item.keys.joinIntoString(" "));
        std::vector<int> received;
        showMessageBox(juce::MessageBoxIconType::InfoIcon, "Keys", "Which one?", item.buttons,
                       [&](int index) { received.push_back(index); });
        auto* dialog = waitForDialog("Keys");
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(focusWindowOf(*dialog));
        ASSERT_TRUE(focusMovesTo(*dialogButton(dialog, item.firstFocused)));
        for (const auto& key : item.keys)
        {
            ASSERT_TRUE(pressKey(key));
            settle(100);
        }
        ASSERT_TRUE(Varnel::Test::runMessageLoopUntil([&] { return !received.empty(); }));
        settle(100);
        EXPECT_EQ(received, std::vector<int>{ item.pressed });
        EXPECT_TRUE(openDialogs().empty()) << openDialogTitles().joinIntoString(", ");
        dismissAllDialogs();
    }
}
