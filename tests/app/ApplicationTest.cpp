// The application object: its window, the start-up question for a newer tool
// version, and the internal restart.
#include "AppHarness.h"
#include "ScreenPixels.h"

#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>

using namespace Varnel;
using namespace Varnel::Testing;

namespace
{
using Icon = juce::MessageBoxIconType;

const juce::String normalTitle = "Varnel Firmware Update Tool (v1.7.0)";

// The start-up question for a newer tool version follows the first paint.
bool toolVersionAsked(AppHarness& harness)
{
    return Varnel::Test::runMessageLoopUntil([&] { return !harness.app().isToolVersionCheckPending(); }, 30000);
}

struct ToolVersionCase
{
    const char* offered;
    bool dialog;
};

void PrintTo(const ToolVersionCase& item, std::ostream* out)
{
    *out << '"' << item.offered << '"';
}

class ToolVersionAtStart : public ::testing::TestWithParam<ToolVersionCase>
{
};
} // namespace

TEST(Application, NormalStartOpensTheWindowAndNothingElse)
{
    AppHarness harness;
    harness.start("--some-argument");

    auto* window = harness.window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->getName(), normalTitle);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isUsingNativeTitleBar());
    EXPECT_TRUE(window->isResizable());
    EXPECT_EQ(window->getContentComponent()->getWidth(), 400);
    EXPECT_EQ(window->getContentComponent()->getHeight(), 190);
    EXPECT_EQ(window->getDesktopWindowStyleFlags() & juce::ComponentPeer::windowHasCloseButton,
              juce::ComponentPeer::windowHasCloseButton);
    EXPECT_EQ(window->getDesktopWindowStyleFlags() & juce::ComponentPeer::windowHasMinimiseButton,
              juce::ComponentPeer::windowHasMinimiseButton);
    EXPECT_EQ(window->getDesktopWindowStyleFlags() & juce::ComponentPeer::windowHasMaximiseButton,
              juce::ComponentPeer::windowHasMaximiseButton);
    EXPECT_EQ(harness.app().getApplicationName(), "Varnel Firmware Update");
    EXPECT_EQ(harness.app().getApplicationVersion(), "1.7.0");
    EXPECT_TRUE(harness.app().keepsToOneInstancePerUser());

    // Nothing touches the device or asks for a list at start.
    ASSERT_TRUE(toolVersionAsked(harness));
    settle(200);
    EXPECT_TRUE(openDialogs().empty()) << openDialogTitles().joinIntoString(", ");
    EXPECT_EQ(harness.requestsTo("/?deviceid="), 0);
    EXPECT_EQ(harness.requestsTo("/versionchecker.php?software=1"), 1);
}

TEST(Application, RestartCommandMustMatchExactly)
{
    for (const auto* commandLine : { " internal-restart-command", "internal-restart-command now", "" })
    {
        SCOPED_TRACE(commandLine);
        AppHarness harness;
        harness.start(commandLine);
        EXPECT_EQ(harness.window()->getName(), normalTitle);
        EXPECT_FALSE(harness.panel().retryAfterRestart);
    }
}

TEST(Application, InternalRestartRebuildsTheWindowAndChecksAgain)
{
    AppHarness harness;
    harness.start();
    const juce::Component::SafePointer<juce::DocumentWindow> before(harness.window());

    harness.app().initialise("internal-restart-command");

    EXPECT_EQ(before, nullptr);
    ASSERT_NE(harness.window(), nullptr);
    EXPECT_EQ(harness.window()->getName(), "Varnel Firmware Update");
    // Only the normal start asks, once, even when its window went before
    // its first paint.
    ASSERT_TRUE(toolVersionAsked(harness));
    EXPECT_EQ(harness.requestsTo("/versionchecker.php"), 1);
    // The panel's own check runs from the triggered click: with nothing
    // attached it ends in "No device connected".
    auto* dialog = waitForDialog("No device connected");
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(harness.panel().retryAfterRestart);
}

TEST_P(ToolVersionAtStart, OffersTheDownloadPageOnlyForANewerVersion)
{
    AppHarness harness;
    harness.world.server().setToolVersion(GetParam().offered);
    harness.start();

    // The question is asked once the window has been painted.
    EXPECT_TRUE(harness.app().isToolVersionCheckPending());
    ASSERT_TRUE(toolVersionAsked(harness));
    if (!GetParam().dialog)
    {
        settle(100);
        EXPECT_TRUE(openDialogs().empty()) << openDialogTitles().joinIntoString(", ");
        return;
    }
    auto* dialog = waitForDialog("New version available");
    expectDialog(dialog, Icon::InfoIcon, "New version available",
                 juce::String("A new version of this tool is available: version ") + GetParam().offered,
                 { "Download New Version", "Close" });
    ASSERT_TRUE(press(dialog, "Download New Version"));
    EXPECT_EQ(harness.desktop.opened, juce::StringArray{ harness.world.endpoints().websiteBase + "support" });
}

INSTANTIATE_TEST_SUITE_P(Versions, ToolVersionAtStart,
                         ::testing::Values(ToolVersionCase{ "1.7.1", true }, ToolVersionCase{ "1.10", true },
                                           ToolVersionCase{ "2", true }, ToolVersionCase{ "1.8.0\n", true },
                                           ToolVersionCase{ "1.7.0", false }, ToolVersionCase{ "1.7.0-beta", false },
                                           ToolVersionCase{ "1.6.9", false }, ToolVersionCase{ "abc", false },
                                           ToolVersionCase{ "", false }),
                         [](const auto& caseInfo)
                         {
                             auto name = juce::String(caseInfo.param.offered).trim().replaceCharacters(".-", "__");
                             if (name.isEmpty())
                                 name = "empty";
                             return std::to_string(caseInfo.index) + "_" + name.toStdString();
                         });

TEST(Application, CloseOfTheNewVersionDialogOpensNothing)
{
    AppHarness harness;
    harness.world.server().setToolVersion("1.8");
    harness.start();
    auto* dialog = waitForDialog("New version available");
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(press(dialog, "Close"));
    EXPECT_TRUE(harness.desktop.opened.isEmpty());
}

TEST(Application, UnreachableServerAtStartShowsNothing)
{
    AppHarness harness;
    harness.world.server().stop();
    harness.start();
    ASSERT_TRUE(toolVersionAsked(harness));
    settle(100);
    EXPECT_TRUE(openDialogs().empty()) << openDialogTitles().joinIntoString(", ");
    EXPECT_NE(harness.window(), nullptr);
}

TEST(Application, ShutdownDestroysTheWindow)
{
    AppHarness harness;
    harness.start();
    harness.app().shutdown();
    EXPECT_EQ(harness.window(), nullptr);
}

TEST(Application, PanelIsPaintedWhileTheServerHoldsTheVersionQuestion)
{
    // A firmware server that takes the connection and never answers.
    juce::StreamingSocket listener;
    ASSERT_TRUE(listener.createListener(0, "127.0.0.1"));
    AppHarness harness;
    auto environment = harness.environment();
    environment.endpoints.firmwareServerBase = "http://127.0.0.1:" + juce::String(listener.getBoundPort()) + "/";
    harness.start({}, environment);
    ASSERT_TRUE(harness.app().isToolVersionCheckPending());
    // Left of the buttons: grey once the panel is drawn.
    const auto probe = harness.panel().localPointToGlobal(juce::Point<int>(40, 95));

    // While the question is held, the message thread waits in it; the screen
    // is read by another program meanwhile.
    std::atomic<bool> greyWhileHeld{ false };
    std::atomic<bool> answeredTooEarly{ false };
    std::thread server(
        [&]
        {
            const std::unique_ptr<juce::StreamingSocket> held(listener.waitForNextConnection());
            if (held == nullptr)
                return;
            for (int look = 0; look < 200 && !greyWhileHeld; ++look)
            {
                // The application gives up on a silent server after a
                // while; seen after that, the grey would prove nothing.
                while (held->waitUntilReady(true, 0) == 1)
                {
                    std::array<char, 4096> request{};
                    if (held->read(request.data(), static_cast<int>(request.size()), false) <= 0)
                    {
                        answeredTooEarly = true;
                        return;
                    }
                }
                greyWhileHeld = screenPixelAt(probe) == juce::Colour(0xFF555555);
            }
        });

    const bool asked = toolVersionAsked(harness);
    listener.close();
    server.join();
    EXPECT_TRUE(asked);
    EXPECT_FALSE(answeredTooEarly);
    EXPECT_TRUE(greyWhileHeld);
    EXPECT_TRUE(openDialogs().empty()) << openDialogTitles().joinIntoString(", ");
}
