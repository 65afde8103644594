// The main panel: its two buttons where the layout puts them, as drawn, and
// the check button's right-click menu.
#include "AppHarness.h"
#include "FileDialogStub.h"
#include "Keyboard.h"

#include "support/MessageLoop.h"

#include <gtest/gtest.h>

using namespace Varnel;
using namespace Varnel::Testing;

namespace
{
const juce::Colour panelGrey(0xFF555555);

bool runXdotool(const juce::StringArray& arguments)
{
    juce::ChildProcess xdotool;
    juce::StringArray command{ "xdotool" };
    command.addArray(arguments);
    return xdotool.start(command) && xdotool.waitForProcessToFinish(10000) && xdotool.getExitCode() == 0;
}

// Real pointer events through the X server, as a user's mouse makes them.
// The X server's own pointer position tells when the move has arrived:
// xdotool's "mousemove --sync" waits for the pointer to leave where it was,
// which never happens when it is on the target already (an earlier test's
// window may have left it on the very spot where this one's button is).
// The pointer rests on the target a moment first: a pop-up menu highlights
// the item under it on its own timer, and only then takes a click on it.
bool clickWithXdotool(juce::Component& target, juce::Point<int> local, int button)
{
    const auto onScreen = target.localPointToGlobal(local);
    if (!runXdotool({ "mousemove", juce::String(onScreen.x), juce::String(onScreen.y) })
        || !Varnel::Test::runMessageLoopUntil([&] { return juce::Desktop::getMousePosition() == onScreen; }))
        return false;
    settle(200);
    return runXdotool({ "click", juce::String(button) });
}

// Clicks until the expected reaction shows: right after a window is shown,
// X may still be moving it into place where JUCE already has it.
bool clickUntil(juce::Component& target, juce::Point<int> local, int button, const std::function<bool()>& reacted)
{
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        if (!clickWithXdotool(target, local, button))
            return false;
        if (Varnel::Test::runMessageLoopUntil(reacted, 3000))
            return true;
    }
    return false;
}

juce::Component* openPopupMenu()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* component = desktop.getComponent(i);
            component != nullptr && component->isVisible() && juce::String(typeid(*component).name()).contains("Menu"))
            return component;
    return nullptr;
}
// A started application whose check button counts its two actions instead
// of doing them.
struct CountedCheckButton
{
    CountedCheckButton()
    {
        harness.start();
        settle(200);
        auto& button = harness.panel().refreshButton;
        button.onLoadOfflineFirmware = [this] { ++offlineLoads; };
        button.onRefresh = [this] { ++checks; };
    }

    AppHarness harness;
    int offlineLoads = 0;
    int checks = 0;
};
} // namespace

TEST(MainPanel, ButtonsFollowTheLayout)
{
    AppHarness harness;
    harness.start();
    auto& panel = harness.panel();

    EXPECT_EQ(panel.refreshButton.getButtonText(), "Check for updates...");
    EXPECT_EQ(panel.closeButton.getButtonText(), "Close");
    EXPECT_EQ(panel.refreshButton.getBounds(), juce::Rectangle<int>(110, 37, 180, 46));
    EXPECT_EQ(panel.closeButton.getBounds(), juce::Rectangle<int>(110, 107, 180, 46));
}

TEST(MainPanel, DrawnPanelShowsBothButtonsOnGrey)
{
    AppHarness harness;
    harness.start();
    auto& panel = harness.panel();
    ASSERT_EQ(panel.getLocalBounds(), juce::Rectangle<int>(0, 0, 400, 190));

    const auto image = panel.createComponentSnapshot(panel.getLocalBounds(), true, 1.0f);
    ASSERT_EQ(image.getWidth(), 400);
    ASSERT_EQ(image.getHeight(), 190);

    // Grey everywhere outside the two buttons.
    for (const auto point : { juce::Point<int>{ 2, 2 },
                              { 397, 187 },
                              { 60, 60 },
                              { 340, 130 },
                              { 200, 20 },
                              { 200, 95 },
                              { 200, 170 },
                              { 105, 60 },
                              { 295, 130 } })
        EXPECT_EQ(image.getPixelAt(point.x, point.y), panelGrey) << point.toString();

    // Each button is drawn inside its bounds: it changes pixels there, and
    // its label in the middle differs from its own face.
    for (const auto& bounds : { juce::Rectangle<int>(110, 37, 180, 46), juce::Rectangle<int>(110, 107, 180, 46) })
    {
        int differing = 0;
        for (int y = bounds.getY() + 3; y < bounds.getBottom() - 3; ++y)
            for (int x = bounds.getX() + 3; x < bounds.getRight() - 3; ++x)
                differing += image.getPixelAt(x, y) != panelGrey ? 1 : 0;
        EXPECT_GT(differing, bounds.getWidth() * bounds.getHeight() / 2) << bounds.toString();
        EXPECT_NE(image.getPixelAt(bounds.getX() + 5, bounds.getCentreY()), panelGrey) << bounds.toString();
    }
}

TEST(MainPanel, RealClickOnCheckRunsTheCheck)
{
    AppHarness harness;
    harness.start();
    ASSERT_TRUE(Varnel::Test::runMessageLoopUntil([&] { return harness.window()->isOnDesktop(); }));
    settle(200);

    EXPECT_TRUE(clickUntil(harness.panel().refreshButton, { 90, 23 }, 1, [] { return !openDialogs().empty(); }));
    EXPECT_EQ(openDialogTitles(), juce::StringArray{ "No device connected" });
}

TEST(MainPanel, RightClickOnlyOffersTheOfflineLoad)
{
    CountedCheckButton counted;
    auto& harness = counted.harness;
    auto& button = harness.panel().refreshButton;
    const int& offlineLoads = counted.offlineLoads;
    const int& checks = counted.checks;

    ASSERT_TRUE(clickUntil(button, { 90, 23 }, 3, [] { return openPopupMenu() != nullptr; }));
    EXPECT_EQ(checks, 0);

    // The menu holds the one item "Load offline firmware": choose it.
    auto* menu = openPopupMenu();
    ASSERT_TRUE(clickWithXdotool(*menu, menu->getLocalBounds().getCentre(), 1));
    ASSERT_TRUE(Varnel::Test::runMessageLoopUntil([&] { return offlineLoads > 0; }));
    settle(100);
    EXPECT_EQ(offlineLoads, 1);
    EXPECT_EQ(checks, 0);
    EXPECT_EQ(openPopupMenu(), nullptr);
}

// The keyboard reaches the offline load too: the context-menu key opens the
// check button's menu (Escape closes it unused), and its item names a
// shortcut that loads at once.
TEST(MainPanel, TheKeyboardReachesTheOfflineLoad)
{
    CountedCheckButton counted;
    auto& harness = counted.harness;
    auto& button = harness.panel().refreshButton;
    const int& offlineLoads = counted.offlineLoads;
    const int& checks = counted.checks;
    ASSERT_TRUE(focusWindowOf(harness.panel()));
    ASSERT_TRUE(Varnel::Test::runMessageLoopUntil([&] { return button.hasKeyboardFocus(false); }));

    ASSERT_TRUE(pressKey("shift+F10"));
    ASSERT_TRUE(Varnel::Test::runMessageLoopUntil([] { return openPopupMenu() != nullptr; }));
    ASSERT_TRUE(pressKey("Down"));
    ASSERT_TRUE(pressKey("Return"));
    ASSERT_TRUE(Varnel::Test::runMessageLoopUntil([&] { return offlineLoads == 1; }));

    ASSERT_TRUE(Varnel::Test::runMessageLoopUntil([] { return openPopupMenu() == nullptr; }));
    ASSERT_TRUE(button.hasKeyboardFocus(false) || focusWindowOf(harness.panel()));
    ASSERT_TRUE(pressKey("shift+F10"));
    ASSERT_TRUE(Varnel::Test::runMessageLoopUntil([] { return openPopupMenu() != nullptr; }));
    ASSERT_TRUE(pressKey("Escape"));
    ASSERT_TRUE(Varnel::Test::runMessageLoopUntil([] { return openPopupMenu() == nullptr; }));
    EXPECT_EQ(offlineLoads, 1);

    ASSERT_TRUE(pressKey("ctrl+o"));
    ASSERT_TRUE(Varnel::Test::runMessageLoopUntil([&] { return offlineLoads == 2; }));
    settle(100);
    EXPECT_EQ(offlineLoads, 2);
    EXPECT_EQ(checks, 0);
}

TEST(MainPanel, MenuEntryDetectsFirstAndOpensNoFileDialogWithoutADevice)
{
    AppHarness harness;
    harness.start();
    FileDialogStub::clear();

    harness.panel().refreshButton.onLoadOfflineFirmware();
    EXPECT_NE(waitForDialog("No device connected"), nullptr);
    settle(300);
    EXPECT_TRUE(FileDialogStub::lastArguments().isEmpty());
}

TEST(MainPanel, AtAnyOtherSizeTheButtonsNeitherOverlapNorCutTheirLabels)
{
    AppHarness harness;
    harness.start();
    auto& panel = harness.panel();
    auto* window = harness.window();

    // The window is never smaller than designed.
    ASSERT_NE(window->getConstrainer(), nullptr);
    EXPECT_EQ(window->getConstrainer()->getMinimumWidth(), 400);
    EXPECT_EQ(window->getConstrainer()->getMinimumHeight(), 190);

    for (const auto& size :
         { juce::Point<int>{ 600, 400 }, { 401, 191 }, { 400, 800 }, { 1600, 190 }, { 1000, 700 }, { 3000, 2000 } })
    {
        SCOPED_TRACE(size.toString());
        panel.setSize(size.x, size.y);
        const auto refresh = panel.refreshButton.getBounds();
        const auto close = panel.closeButton.getBounds();
        EXPECT_FALSE(refresh.intersects(close)) << refresh.toString() << " / " << close.toString();
        for (auto* button : { static_cast<juce::TextButton*>(&panel.refreshButton), &panel.closeButton })
        {
            const auto bounds = button->getBounds();
            EXPECT_TRUE(panel.getLocalBounds().contains(bounds)) << bounds.toString();
            // Room for the whole label at the button's own font, with the
            // margins the look-and-feel keeps on either side.
            const auto font = button->getLookAndFeel().getTextButtonFont(*button, bounds.getHeight());
            EXPECT_GE(font.getHeight(), 12.0f);
            EXPECT_LE(font.getStringWidthFloat(button->getButtonText()) + 2.0f * font.getHeight(),
                      static_cast<float>(bounds.getWidth()))
                << bounds.toString();
        }
    }
    panel.setSize(400, 190);
    EXPECT_EQ(panel.refreshButton.getBounds(), juce::Rectangle<int>(110, 37, 180, 46));
    EXPECT_EQ(panel.closeButton.getBounds(), juce::Rectangle<int>(110, 107, 180, 46));
}

TEST(MainPanel, WindowResizedThroughTheXServerKeepsCloseOffTheCheckButton)
{
    AppHarness harness;
    harness.start();
    auto* window = harness.window();
    // JUCE sets the window's size once more when it first paints it; a
    // resize before that would be undone. The start-up question follows
    // the first paint.
    ASSERT_TRUE(Varnel::Test::runMessageLoopUntil([&] { return !harness.app().isToolVersionCheckPending(); }, 30000));
    const auto windowId =
        juce::String(static_cast<juce::uint64>(reinterpret_cast<juce::pointer_sized_uint>(window->getWindowHandle())));

    ASSERT_TRUE(runXdotool({ "windowsize", windowId, "600", "400" }));
    auto& panel = harness.panel();
    ASSERT_TRUE(
        Varnel::Test::runMessageLoopUntil([&] { return panel.getWidth() == 600 && panel.getHeight() == 400; }, 20000))
        << panel.getBounds().toString();
    EXPECT_FALSE(panel.refreshButton.getBounds().intersects(panel.closeButton.getBounds()));

    // Drawn: grey between the two buttons, each button's face inside its own
    // bounds.
    const auto image = panel.createComponentSnapshot(panel.getLocalBounds(), true, 1.0f);
    const auto refresh = panel.refreshButton.getBounds();
    const auto close = panel.closeButton.getBounds();
    const int between = (refresh.getBottom() + close.getY()) / 2;
    EXPECT_EQ(image.getPixelAt(refresh.getCentreX(), between), panelGrey);
    EXPECT_NE(image.getPixelAt(refresh.getX() + 5, refresh.getCentreY()), panelGrey);
    EXPECT_NE(image.getPixelAt(close.getX() + 5, close.getCentreY()), panelGrey);
}
