// The dialogs' handlers receive the index of the pressed button, counted
// from 0 in the order given, whatever code the platform's box reports.
#include "Dialogs.h"

#include "app/MessageBoxes.h"

#include <gtest/gtest.h>

using namespace Varnel;
using namespace Varnel::Testing;

namespace
{
// Plain texts: gtest keeps its parameters beyond JUCE's leak check.
struct BoxCase
{
    // Button texts in the order the box shows them; pressed indexes into this list, so it must be
    // below its size.
    std::vector<const char*> buttonTexts;
    int pressed;

    // Builds a fresh StringArray from the pointers and their count on each call, so the test's
    // JUCE strings are made inside the test body.
    juce::StringArray buttons() const { return { buttonTexts.data(), static_cast<int>(buttonTexts.size()) }; }
};

// gtest finds this printer by argument lookup and uses it to name a failing parameter, e.g.
// "Update offline, Close -> 1".
void PrintTo(const BoxCase& box, std::ostream* out)
{
    *out << box.buttons().joinIntoString(", ") << " -> " << box.pressed;
}

// An empty fixture that only carries BoxCase as the parameter type.
class MessageBoxIndex : public ::testing::TestWithParam<BoxCase>
{
};
} // namespace

TEST_P(MessageBoxIndex, HandlerReceivesThePressedButtonsIndex)
{
    const auto& box = GetParam();
    std::vector<int> received;
    showMessageBox(juce::MessageBoxIconType::InfoIcon, "Box", "Which one?", box.buttons(),
                   [&](int index) { received.push_back(index); });

    auto* dialog = waitForDialog("Box");
    ASSERT_NE(dialog, nullptr);
    // The box must list the buttons in the given order, or an index would not match the text
    // pressed.
    EXPECT_EQ(describe(*dialog).buttons, box.buttons());
    // Presses by text, so the expected index comes only from the button's place in the list.
    ASSERT_TRUE(press(dialog, box.buttons()[box.pressed]));

    // Exactly one call with that index: no second call and no other code.
    EXPECT_EQ(received, std::vector<int>{ box.pressed });
    EXPECT_TRUE(openDialogs().empty());
}

INSTANTIATE_TEST_SUITE_P(OneTwoAndThreeButtons, MessageBoxIndex,
                         ::testing::Values(BoxCase{ { "Close" }, 0 }, BoxCase{ { "Update offline", "Close" }, 0 },
                                           BoxCase{ { "Update offline", "Close" }, 1 },
                                           BoxCase{ { "Upgrade", "See Changelog", "Close" }, 0 },
                                           BoxCase{ { "Upgrade", "See Changelog", "Close" }, 1 },
                                           BoxCase{ { "Upgrade", "See Changelog", "Close" }, 2 }),
                         [](const auto& caseInfo)
                         {
                             // Names each case from the index and the button count, e.g. the third
                             // of three buttons gives "Button2Of3"; no two cases share that pair.
                             return "Button" + std::to_string(caseInfo.param.pressed) + "Of"
                                    + std::to_string(caseInfo.param.buttonTexts.size());
                         });

// With three buttons, Escape reports index 2, the last in the list.
TEST(MessageBox, EscapeCountsAsTheLastButton)
{
    std::vector<int> received;
    showMessageBox(juce::MessageBoxIconType::InfoIcon, "Box", "Dismiss me", { "Copy URL", "Open Browser", "Cancel" },
                   [&](int index) { received.push_back(index); });
    auto* dialog = waitForDialog("Box");
    ASSERT_NE(dialog, nullptr);

    // The key goes straight to the box's handler through Component's virtual keyPressed, not
    // through the window system.
    static_cast<juce::Component*>(dialog)->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
    settle(100);

    EXPECT_EQ(received, std::vector<int>{ 2 });
    EXPECT_TRUE(openDialogs().empty());
}

TEST(MessageBox, ErrorBoxIsAWarningWithOneCloseButton)
{
    showErrorBox("Invalid file", "Not a firmware file.");
    auto* dialog = waitForDialog("Invalid file");
    ASSERT_NE(dialog, nullptr);

    const auto view = describe(*dialog);
    EXPECT_EQ(view.message, "Not a firmware file.");
    EXPECT_EQ(view.icon, juce::MessageBoxIconType::WarningIcon);
    EXPECT_EQ(view.buttons, juce::StringArray{ "Close" });
    // Closing it leaves no box open after the test.
    EXPECT_TRUE(press(dialog, "Close"));
}
