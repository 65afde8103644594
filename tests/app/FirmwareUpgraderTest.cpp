// The update job's progress window and its hand-over of a run's outcome to
// the message thread.
#include "Dialogs.h"

#include "sim/world/SimulatedWorld.h"
#include "support/MessageLoop.h"
#include "update/FirmwareUpgrader.h"

#include <gtest/gtest.h>

using namespace Varnel;
using namespace Varnel::Testing;

namespace
{
struct Outcome
{
    bool success;
    juce::String message;
    bool onMessageThread;
};

class FirmwareUpgraderTest : public ::testing::Test
{
protected:
    Sim::SimulatedWorld world;
    std::vector<Outcome> outcomes;
    std::unique_ptr<FirmwareUpgrader> upgrader;

    void SetUp() override
    {
        ASSERT_TRUE(world.isReady()) << world.error();
        Sim::DeviceSettings settings;
        settings.model = DeviceType::tocca2;
        settings.firmwareVersion = FirmwareVersion::textToNumber("4.2");
        world.addDevice(settings);
        upgrader = std::make_unique<FirmwareUpgrader>(
            [this](bool success, const juce::String& message) {
                outcomes.push_back({ success, message, juce::MessageManager::getInstance()->isThisTheMessageThread() });
            },
            world.endpoints(), world.makeMidiBackend());
    }

    void TearDown() override { upgrader.reset(); }

    bool waitForOutcomes(std::size_t count)
    {
        return Varnel::Test::runMessageLoopUntil([&] { return outcomes.size() >= count; }, 60000);
    }

    juce::AlertWindow& window() { return *upgrader->getAlertWindow(); }

    // After a moment in which a second report would arrive: exactly count
    // reports, the last a success without a message, on the message thread.
    void expectLastOfReportsIsASuccess(std::size_t count)
    {
        settle(300);
        ASSERT_EQ(outcomes.size(), count);
        const auto& last = outcomes.back();
        EXPECT_TRUE(last.success) << last.message;
        EXPECT_EQ(last.message, "");
        EXPECT_TRUE(last.onMessageThread);
    }
};

juce::ProgressBar* progressBarOf(juce::AlertWindow& window)
{
    for (auto* child : window.getChildren())
        if (auto* bar = dynamic_cast<juce::ProgressBar*>(child))
            return bar;
    return nullptr;
}
} // namespace

TEST_F(FirmwareUpgraderTest, ProgressWindowHasNoButtonsAndItsColours)
{
    EXPECT_EQ(window().getName(), "Firmware update in progress");
    EXPECT_EQ(window().getNumButtons(), 0);
    EXPECT_EQ(window().findColour(juce::AlertWindow::backgroundColourId), juce::Colour(0xFF555555));
    EXPECT_EQ(window().findColour(juce::AlertWindow::textColourId), juce::Colour(0xFFFFFFFF));

    auto* bar = progressBarOf(window());
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->findColour(juce::ProgressBar::backgroundColourId), juce::Colour(0xFF90A0B0));
    EXPECT_EQ(bar->findColour(juce::ProgressBar::foregroundColourId), juce::Colour(0xFFFFFFFF));
}

TEST_F(FirmwareUpgraderTest, RunShowsTheModalWindowWhichEscapeCannotClose)
{
    ASSERT_EQ(upgrader->detect().deviceType, DeviceType::tocca2);
    ASSERT_TRUE(upgrader->fetchFirmwareList()) << upgrader->errorMessage();
    const auto latest = upgrader->versionTexts()[0];

    upgrader->startUpdateToVersion(latest);
    EXPECT_TRUE(window().isCurrentlyModal(false));
    EXPECT_TRUE(window().isVisible());

    // Leaving a run half-way is what bricks devices: Escape does nothing.
    static_cast<juce::Component&>(window()).keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
    EXPECT_TRUE(window().isCurrentlyModal(false));

    ASSERT_TRUE(waitForOutcomes(1));
    expectLastOfReportsIsASuccess(1);
    EXPECT_FALSE(window().isVisible());
}

TEST_F(FirmwareUpgraderTest, EachRunReportsOnceAndSuccessClearsTheMessage)
{
    ASSERT_EQ(upgrader->detect().deviceType, DeviceType::tocca2);
    ASSERT_TRUE(upgrader->fetchFirmwareList()) << upgrader->errorMessage();
    const auto latest = upgrader->versionTexts()[0];

    upgrader->startUpdateToVersion("9.9");
    ASSERT_TRUE(waitForOutcomes(1));
    EXPECT_FALSE(outcomes[0].success);
    EXPECT_EQ(outcomes[0].message, "This firmware version is invalid, please select a valid version");
    EXPECT_TRUE(outcomes[0].onMessageThread);

    upgrader->startUpdateToVersion(latest);
    ASSERT_TRUE(waitForOutcomes(2));
    expectLastOfReportsIsASuccess(2);
}

namespace
{
// What the progress window shows as its status line.
juce::String shownStatusLine(const juce::AlertWindow& window)
{
    if (auto* label = dynamic_cast<juce::Label*>(window.findChildWithID("statusLine")))
        return label->getText();
    return "(no status line)";
}

} // namespace

TEST_F(FirmwareUpgraderTest, StatusLineReachesTheWindow)
{
    ASSERT_EQ(upgrader->detect().deviceType, DeviceType::tocca2);
    ASSERT_TRUE(upgrader->fetchFirmwareList()) << upgrader->errorMessage();
    upgrader->startUpdateToVersion(upgrader->versionTexts()[0]);

    // The window copies the job's status line on its 100 ms timer.
    juce::StringArray seen;
    Varnel::Test::runMessageLoopUntil(
        [&]
        {
            const auto text = shownStatusLine(window());
            if (text.isNotEmpty() && !seen.contains(text))
                seen.add(text);
            return !outcomes.empty();
        },
        60000);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_TRUE(seen.contains("Waiting for device to restart...")) << seen.joinIntoString(" | ");
}

TEST(FirmwareUpgraderLifetime, DestroyingItDuringARunStopsTheRunWithoutReporting)
{
    Sim::SimulatedWorld world;
    ASSERT_TRUE(world.isReady()) << world.error();
    Sim::DeviceSettings settings;
    settings.model = DeviceType::tocca2;
    settings.firmwareVersion = FirmwareVersion::textToNumber("4.2");
    // The run is still waiting for the bootloader when the object goes.
    settings.reenumerationDelay = std::chrono::milliseconds(5000);
    const auto device = world.addDevice(settings);

    int reports = 0;
    auto upgrader = std::make_unique<FirmwareUpgrader>([&](bool, const juce::String&) { ++reports; }, world.endpoints(),
                                                       world.makeMidiBackend());
    ASSERT_EQ(upgrader->detect().deviceType, DeviceType::tocca2);
    ASSERT_TRUE(upgrader->fetchFirmwareList());
    upgrader->startUpdateToVersion(upgrader->versionTexts()[0]);
    ASSERT_TRUE(Varnel::Test::runMessageLoopUntil([&] { return device->restartCount() > 0; }, 20000));

    upgrader.reset();
    settle(300);
    EXPECT_EQ(reports, 0);
    // Nothing was programmed: the run stopped while it waited.
    EXPECT_EQ(device->recordedVersion(), FirmwareVersion::textToNumber("4.2"));
}

namespace
{
const juce::Colour barBackground(0xFF90A0B0);

// The progress bar as it would be drawn now: at 0 % its left end shows its
// background colour, not the fill.
bool barShowsNoProgress(juce::AlertWindow& window)
{
    auto* bar = progressBarOf(window);
    if (bar == nullptr)
        return false;
    const auto image = bar->createComponentSnapshot(bar->getLocalBounds());
    return image.getPixelAt(4, image.getHeight() / 2) == barBackground;
}

// The window's own text is its title alone, which fits its width: the
// window breaks its text into lines of balanced lengths, so a status line
// among that text would break the title.
void expectTitleOnOneLine(const juce::AlertWindow& window)
{
    EXPECT_EQ(describe(window).message, "");
    const auto titleFont = window.getLookAndFeel().getAlertWindowTitleFont();
    EXPECT_LT(titleFont.getStringWidthFloat(window.getName()), static_cast<float>(window.getWidth() - 40));
}
} // namespace

TEST_F(FirmwareUpgraderTest, LongStatusLineIsShortenedAndTheWindowKeepsItsSize)
{
    const int firstWidth = window().getWidth();
    ASSERT_EQ(upgrader->detect().deviceType, DeviceType::tocca2);
    ASSERT_TRUE(upgrader->fetchFirmwareList()) << upgrader->errorMessage();
    // The download is held, so the run stays at one step for a while.
    auto gate = std::make_shared<Server::ResponseGate>();
    Server::ScriptedResponse held;
    held.body = "not a firmware image";
    held.gate = gate;
    world.server().script("/firmware-tocca2-4.3.fw", held);

    upgrader->startUpdateToVersion("4.3");
    ASSERT_TRUE(Varnel::Test::runMessageLoopUntil(
        [&] { return shownStatusLine(window()) == "Downloading firmware 4.3..."; }, 20000))
        << shownStatusLine(window());
    const int shortLineHeight = window().getHeight();

    const auto longName = "tocca2-4.3-" + juce::String::repeatedString("0123456789abcdef", 8) + ".fw";
    upgrader->getHost().setStatusMessage("Loading firmware file " + longName + "...");
    ASSERT_TRUE(Varnel::Test::runMessageLoopUntil(
        [&] { return shownStatusLine(window()).startsWith("Loading firmware file "); }, 20000))
        << shownStatusLine(window());
    const auto shown = shownStatusLine(window());
    EXPECT_TRUE(shown.containsChar(static_cast<juce::juce_wchar>(0x2026))) << shown;
    EXPECT_TRUE(shown.endsWith("cdef.fw...")) << shown;
    EXPECT_LT(shown.length(), 80) << shown;
    // Neither wider nor taller: the title and the status stay one line each.
    EXPECT_EQ(window().getWidth(), firstWidth);
    EXPECT_EQ(window().getHeight(), shortLineHeight);
    expectTitleOnOneLine(window());

    gate->open();
    ASSERT_TRUE(waitForOutcomes(1));
    EXPECT_FALSE(outcomes[0].success);
    EXPECT_EQ(window().getWidth(), firstWidth);
}

TEST_F(FirmwareUpgraderTest, EachRunStartsWithAnEmptyLineAtZero)
{
    ASSERT_EQ(upgrader->detect().deviceType, DeviceType::tocca2);
    ASSERT_TRUE(upgrader->fetchFirmwareList()) << upgrader->errorMessage();
    const auto latest = upgrader->versionTexts()[0];

    upgrader->startUpdateToVersion(latest);
    EXPECT_EQ(shownStatusLine(window()), "");
    EXPECT_TRUE(barShowsNoProgress(window()));
    ASSERT_TRUE(Varnel::Test::runMessageLoopUntil([&] { return !barShowsNoProgress(window()); }, 60000));
    ASSERT_TRUE(waitForOutcomes(1));
    ASSERT_TRUE(outcomes[0].success) << outcomes[0].message;
    // Cleared as the run ends, so nothing of it shows when the next opens.
    EXPECT_EQ(shownStatusLine(window()), "");

    // Between runs the bar goes back to 0 % on its own timer.
    ASSERT_TRUE(Varnel::Test::runMessageLoopUntil([&] { return barShowsNoProgress(window()); }, 20000));
    upgrader->startUpdateToVersion(latest);
    // The first frame of the next run, before anything else happens.
    EXPECT_EQ(shownStatusLine(window()), "");
    EXPECT_TRUE(barShowsNoProgress(window()));
    ASSERT_TRUE(waitForOutcomes(2));
}
