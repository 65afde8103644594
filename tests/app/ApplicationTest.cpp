// The application object: its window, the start-up question for a newer tool
// version, and the internal restart.
#include "AppHarness.h"
#include "ScreenPixels.h"

#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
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

namespace
{
// A firmware server on loopback that takes one connection, reads the
// request and then answers as the test's behaviour says, on a thread of its
// own, until the client goes or the server is closed.
class HoldingServer
{
public:
    // Given the connection once the request is read; returns when it is
    // done, or soon after the server is told to stop.
    using Behaviour = std::function<void(juce::StreamingSocket& connection, const std::atomic<bool>& stopping)>;

    explicit HoldingServer(Behaviour serverBehaviour)
        : behaviour(std::move(serverBehaviour))
    {
        listening = listener.createListener(0, "127.0.0.1");
        if (listening)
            thread = std::thread([this] { serve(); });
    }
    ~HoldingServer()
    {
        stopping = true;
        listener.close();
        if (thread.joinable())
            thread.join();
    }

    bool isListening() const { return listening; }
    juce::String base() const { return "http://127.0.0.1:" + juce::String(listener.getBoundPort()) + "/"; }
    bool requestRead() const { return requested; }

private:
    void serve()
    {
        const std::unique_ptr<juce::StreamingSocket> connection(listener.waitForNextConnection());
        if (connection == nullptr)
            return;
        std::array<char, 4096> request{};
        if (connection->waitUntilReady(true, 10000) != 1 || connection->read(request.data(), 4096, false) <= 0)
            return;
        requested = true;
        behaviour(*connection, stopping);
    }

    juce::StreamingSocket listener;
    bool listening = false;
    Behaviour behaviour;
    std::atomic<bool> requested{ false };
    std::atomic<bool> stopping{ false };
    std::thread thread;
};
} // namespace

// Starts the application with the server as its firmware server; true once
// the server has read the start-up question.
bool startAskingTheHoldingServer(AppHarness& harness, const HoldingServer& server)
{
    if (!server.isListening())
        return false;
    auto environment = harness.environment();
    environment.endpoints.firmwareServerBase = server.base();
    harness.start({}, environment);
    return Varnel::Test::runMessageLoopUntil([&] { return server.requestRead(); }, 30000);
}

// While the server holds the start-up question without a word, the window
// takes the user's input at once: a click on "Check for updates..." shows
// its dialog while the question is still unanswered.
TEST(Application, ThePanelTakesInputWhileTheServerHoldsTheVersionQuestion)
{
    std::atomic<bool> release{ false };
    HoldingServer server(
        [&](juce::StreamingSocket&, const std::atomic<bool>& stopping)
        {
            while (!release && !stopping)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        });
    AppHarness harness;
    ASSERT_TRUE(startAskingTheHoldingServer(harness, server));

    harness.panel().refreshButton.triggerClick();
    auto* dialog = waitForDialog("No device connected");
    const bool stillHeld = harness.app().isToolVersionCheckPending();
    release = true;
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(stillHeld);
    settle(200);
    EXPECT_TRUE(Varnel::Testing::keepScreenshot("start_dialog_while_the_server_holds_the_version_question"));
    ASSERT_TRUE(press(dialog, "Close"));
    // The question then ends without an answer, and says nothing.
    ASSERT_TRUE(toolVersionAsked(harness));
    settle(100);
    EXPECT_TRUE(openDialogs().empty()) << openDialogTitles().joinIntoString(", ");
}

// A user who closes the tool while the server sends its answer without end
// is not kept waiting: the request is ended at once.
TEST(Application, ShutdownEndsAVersionQuestionStillUnderWay)
{
    std::atomic<bool> clientWent{ false };
    HoldingServer server(
        [&](juce::StreamingSocket& connection, const std::atomic<bool>& stopping)
        {
            // Faster than any low-speed limit a client sets, slower than
            // would ever fill the body limit during the test.
            const juce::String head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n";
            if (connection.write(head.toRawUTF8(), static_cast<int>(head.getNumBytesAsUTF8())) < 0)
                return;
            while (!stopping)
            {
                if (connection.write("1", 1) < 0)
                {
                    clientWent = true;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    AppHarness harness;
    ASSERT_TRUE(startAskingTheHoldingServer(harness, server));
    settle(200);
    ASSERT_TRUE(harness.app().isToolVersionCheckPending());

    harness.app().shutdown();
    EXPECT_EQ(harness.window(), nullptr);
    // The server learns that the client went while it was still sending.
    EXPECT_TRUE(Varnel::Test::runMessageLoopUntil([&] { return clientWent.load(); }, 30000));
    settle(100);
    EXPECT_TRUE(openDialogs().empty()) << openDialogTitles().joinIntoString(", ");
}
