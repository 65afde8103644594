// A click on "Check for updates..." against simulated instruments and the
// local firmware server: the refusals, the offers, and the update they lead to.
#include "AppHarness.h"
#include "ScreenPixels.h"
#include "WindowClose.h"

#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace Varnel;
using namespace Varnel::Testing;

namespace
{
using Icon = juce::MessageBoxIconType;

// Each test builds its own AppHarness, adds simulated instruments with chosen model, firmware
// version and faults, and only then calls start(). A click on "Check for updates..." is followed
// by a wait for a dialog with the expected title. The dialog's icon, title, message and buttons
// are then checked exactly, a button is pressed, and the test waits for the result dialog. Side
// effects are read back from the harness: URLs handed to the desktop, requests counted by path on
// the local server, the version each simulated device records, and the statistics rows the server
// keeps.
const juce::String normalTitle = "Varnel Firmware Update Tool (v1.7.0)";
// Path prefix of the firmware list query; counting requests to it proves a refusal came before the
// application asked the server for any list.
const juce::String listRequest = "/?deviceid=";

// A Tocca II (DeviceType::tocca2) reporting the given version text as parsed by
// FirmwareVersion::textToNumber; every other setting keeps its default, so the local server's
// list, which ends at 4.3 here, decides what is offered.
Sim::DeviceSettings tocca(const juce::String& version)
{
    Sim::DeviceSettings settings;
    settings.model = DeviceType::tocca2;
    settings.firmwareVersion = FirmwareVersion::textToNumber(version);
    return settings;
}
} // namespace

TEST(UpdateCheck, NoDeviceSaysSoWithoutRestarting)
{
    AppHarness harness;
    harness.start();
    auto* window = harness.window();

    auto* dialog = harness.checkForUpdates("No device connected");
    expectDialog(dialog, Icon::WarningIcon, "No device connected",
                 "No Varnel device detected over USB. Please make sure your device is connected.\n\nSee the Tocca "
                 "manual for more troubleshooting information.",
                 { "Close" });
    // Lets pending messages run; a restart would have replaced the window by now, so an unchanged
    // pointer and the versioned title show that none happened.
    settle(100);
    EXPECT_EQ(harness.window(), window);
    EXPECT_EQ(harness.window()->getName(), normalTitle);
    EXPECT_FALSE(harness.panel().retryAfterRestart);
    // Close is the only button, and pressing it must leave no dialog of any kind open.
    ASSERT_TRUE(press(dialog, "Close"));
    EXPECT_TRUE(openDialogs().empty());
}

TEST(UpdateCheck, TwoDevicesAreRefusedBeforeAnyListRequest)
{
    AppHarness harness;
    harness.addDevice(tocca("4.2"));
    auto second = tocca("4.2");
    // A different port name suffix makes the second instrument a separate device with the same
    // model and version.
    second.portNameSuffix = " MIDI 2";
    harness.addDevice(second);
    harness.start();

    auto* dialog = harness.checkForUpdates("Multiple devices connected");
    expectDialog(dialog, Icon::WarningIcon, "Multiple devices connected",
                 "Multiple Varnel devices are connected, please connect one device only.", { "Close" });
    EXPECT_EQ(harness.requestsTo(listRequest.toStdString()), 0);
}

TEST(UpdateCheck, OldBootloaderPointsToTheInstructions)
{
    AppHarness harness;
    Sim::DeviceSettings pendulo;
    pendulo.model = DeviceType::pendulo;
    pendulo.firmwareVersion = FirmwareVersion::textToNumber("2.1");
    // With this identify setting and FW 2.1, the Pendulo is reported as having an old bootloader
    // rather than being offered any firmware.
    pendulo.legacyIdentify = Sim::LegacyIdentify::onlyAnswered;
    harness.addDevice(pendulo);
    harness.start();

    auto* dialog = harness.checkForUpdates("Upgrade bootloader first");
    expectDialog(dialog, Icon::InfoIcon, "Upgrade bootloader first",
                 "Your Pendulo has an old bootloader, please upgrade it first, then go back here to update the "
                 "firmware.",
                 { "Bootloader Upgrade Instructions", "Close" });
    ASSERT_TRUE(press(dialog, "Bootloader Upgrade Instructions"));
    // Exactly one URL was handed to the desktop, built from the website base of the test
    // endpoints.
    EXPECT_EQ(harness.desktop.opened,
              juce::StringArray{ harness.world.endpoints().websiteBase + "pages/upgrade-the-pendulo-bootloader" });
    EXPECT_TRUE(openDialogs().empty());
    EXPECT_EQ(harness.requestsTo(listRequest.toStdString()), 0);
}

TEST(UpdateCheck, SilentDeviceGetsOneInternalRestartThenTheError)
{
    AppHarness harness;
    auto settings = tocca("4.2");
    settings.midiSilent = true;
    const auto device = harness.addDevice(settings);
    harness.start();
    // A SafePointer turns null when its window is deleted; that is how the rebuild is observed
    // below.
    const juce::Component::SafePointer<juce::DocumentWindow> firstWindow(harness.window());

    // The 30000 ms limit covers the detection, the window rebuild and the repeated check, each of
    // which has to wait on a device that never answers.
    auto* dialog = harness.checkForUpdates("Failed to communicate with device", 30000);
    expectDialog(dialog, Icon::WarningIcon, "Failed to communicate with device",
                 "A Varnel device was detected with errors:\nFailed to communicate with the device via "
                 "USB-MIDI\n\nPlease try restarting this application.\n\nSee also the Tocca manual for more "
                 "troubleshooting information.",
                 { "Close" });

    // The window was rebuilt once, under the plain application name, and the
    // repeated check ran without a click.
    EXPECT_EQ(firstWindow, nullptr);
    // The rebuilt window has the plain name, not normalTitle with its version.
    EXPECT_EQ(harness.window()->getName(), "Varnel Firmware Update");
    EXPECT_FALSE(harness.panel().retryAfterRestart);
    // Requests made by the first check and the automatic repeat; settle(500) then shows that no
    // third check starts and the window stays the same.
    const auto requestsAfterTwoChecks = device->requestLog().size();
    const juce::Component::SafePointer<juce::DocumentWindow> rebuiltWindow(harness.window());
    settle(500);
    EXPECT_EQ(rebuiltWindow, harness.window());
    EXPECT_EQ(device->requestLog().size(), requestsAfterTwoChecks);
    EXPECT_EQ(openDialogTitles(), juce::StringArray{ "Failed to communicate with device" });

    // The next click starts the cycle again: one more restart, then D4.
    ASSERT_TRUE(press(dialog, "Close"));
    auto* again = harness.checkForUpdates("Failed to communicate with device", 30000);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(rebuiltWindow, nullptr);
    // A second click repeats the whole cycle, so the device sees the same number of requests
    // again.
    EXPECT_EQ(device->requestLog().size(), 2 * requestsAfterTwoChecks);
}

TEST(UpdateCheck, UpToDateOffersTheChangelog)
{
    AppHarness harness;
    harness.addDevice(tocca("4.3"));
    harness.start();

    auto* dialog = harness.checkForUpdates("Up to date");
    expectDialog(dialog, Icon::InfoIcon, "Up to date",
                 "Your Tocca II already has the latest firmware.\n\nCurrent firmware version: FW 4.3",
                 { "See Changelog", "Close" });
    // The changelog page depends on the model, here the Tocca one.
    ASSERT_TRUE(press(dialog, "See Changelog"));
    EXPECT_EQ(harness.desktop.opened,
              juce::StringArray{ harness.world.endpoints().websiteBase + "pages/tocca-firmware-changelog" });
    EXPECT_TRUE(openDialogs().empty());
}

TEST(UpdateCheck, NewerFirmwareIsInstalledOnUpgrade)
{
    AppHarness harness;
    const auto device = harness.addDevice(tocca("4.2"));
    harness.start();

    auto* dialog = harness.checkForUpdates("New firmware available");
    expectDialog(dialog, Icon::InfoIcon, "New firmware available",
                 "The current firmware of your Tocca II is FW 4.2\n\nNew firmware available: FW 4.3",
                 { "Upgrade", "See Changelog", "Close" });
    ASSERT_TRUE(press(dialog, "Upgrade"));

    auto* progress = waitForDialog("Firmware update in progress");
    ASSERT_NE(progress, nullptr);
    // No buttons, so the progress dialog cannot be dismissed while the update runs.
    EXPECT_EQ(progress->getNumButtons(), 0);

    auto* result = harness.waitForResult();
    expectDialog(result, Icon::InfoIcon, "Firmware update successful",
                 "Your Tocca II has been successfully updated to FW 4.3.", { "Close" });
    EXPECT_EQ(device->recordedVersion(), FirmwareVersion::textToNumber("4.3"));
    // One statistics row on the local server for the one finished update.
    EXPECT_EQ(harness.world.server().statisticsRows().size(), 1u);
    ASSERT_TRUE(press(result, "Close"));
    EXPECT_TRUE(openDialogs().empty());
}

TEST(UpdateCheck, SeeChangelogInTheOfferStartsNothing)
{
    AppHarness harness;
    const auto device = harness.addDevice(tocca("4.2"));
    harness.start();

    auto* dialog = harness.checkForUpdates("New firmware available");
    ASSERT_TRUE(press(dialog, "See Changelog"));
    // One URL opened, no dialog left and the device still on 4.2: the changelog button started no
    // update.
    EXPECT_EQ(harness.desktop.opened.size(), 1);
    EXPECT_TRUE(openDialogs().empty());
    EXPECT_EQ(device->recordedVersion(), FirmwareVersion::textToNumber("4.2"));
}

TEST(UpdateCheck, BetaNewerThanTheListOffersTheDowngrade)
{
    AppHarness harness;
    const auto device = harness.addDevice(tocca("4.4-beta"));
    harness.start();

    // 4.4-beta is newer than the latest public 4.3, so the offer is a downgrade and the button
    // names its target version.
    auto* dialog = harness.checkForUpdates("Older firmware available");
    expectDialog(dialog, Icon::InfoIcon, "Older firmware available",
                 "Your Tocca II is currently on FW 4.4-beta. The latest public FW is 4.3.\n\nDo you want to "
                 "downgrade your device to FW 4.3?\n\nIMPORTANT: downgrading might mess up the device settings!",
                 { "DOWNGRADE to FW 4.3", "See Changelog", "Close" });
    ASSERT_TRUE(press(dialog, "DOWNGRADE to FW 4.3"));

    auto* result = harness.waitForResult();
    expectDialog(result, Icon::InfoIcon, "Firmware update successful",
                 "Your Tocca II has been successfully updated to FW 4.3.", { "Close" });
    EXPECT_EQ(device->recordedVersion(), FirmwareVersion::textToNumber("4.3"));
}

TEST(UpdateCheck, DeviceWithoutValidFirmwareIsUpdatedWithoutAsking)
{
    AppHarness harness;
    Sim::DeviceSettings settings;
    settings.model = DeviceType::tocca2;
    // No firmware version and a start in bootloader mode: the check goes straight to the update
    // with no offer to press.
    settings.firmwareVersion.reset();
    settings.startMode = Sim::DeviceMode::bootloader;
    const auto device = harness.addDevice(settings);
    harness.start();

    harness.panel().refreshButton.triggerClick();
    // A long limit for the first dialog; whatever comes first must be the progress dialog, not a
    // question.
    auto* first = waitForAnyDialog(60000);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getName(), "Firmware update in progress");

    auto* result = harness.waitForResult();
    expectDialog(result, Icon::InfoIcon, "Firmware update successful",
                 "Your Tocca II has been successfully updated to FW 4.3.", { "Close" });
    EXPECT_EQ(device->recordedVersion(), FirmwareVersion::textToNumber("4.3"));
}

TEST(UpdateCheck, FailingSessionCheckIsQuotedAndNoListIsRequested)
{
    AppHarness harness;
    const auto device = harness.addDevice(tocca("4.2"));
    // The detection's identify request is answered; the device is pulled
    // out while the session check waits for its answer.
    device->addFault(Sim::Fault(Sim::FaultKind::unplug).onChannel(Sim::Channel::midi).atRequestIndex(1));
    harness.start();

    auto* dialog = harness.checkForUpdates("Failed to download firmware list");
    // The dialog quotes the failure's own sentence after the fixed text and still offers an
    // offline update.
    expectDialog(dialog, Icon::WarningIcon, "Failed to download firmware list",
                 "The list of available firmwares for your device could not be retrieved:\n\nThe device was "
                 "disconnected",
                 { "Update offline", "Close" });
    EXPECT_EQ(harness.requestsTo(listRequest.toStdString()), 0);
    ASSERT_TRUE(press(dialog, "Close"));
    EXPECT_TRUE(openDialogs().empty());
}

TEST(UpdateCheck, FailedUpdateQuotesTheJobsSentence)
{
    AppHarness harness;
    const auto device = harness.addDevice(tocca("4.2"));
    harness.start();

    auto* dialog = harness.checkForUpdates("New firmware available");
    ASSERT_NE(dialog, nullptr);
    // The server now hands out a damaged file for the offered version.
    Server::ScriptedResponse damaged;
    damaged.body = "not a firmware image";
    // Scripted only after the offer is shown, so the check itself used the normal list and the
    // damaged body is served for the download.
    harness.world.server().script("/firmware-tocca2-4.3.fw", damaged);
    ASSERT_TRUE(press(dialog, "Upgrade"));

    expectDialog(harness.waitForResult(), Icon::WarningIcon, "Firmware update failed",
                 "The update of your Tocca II to FW 4.3 failed, please try again or contact support.\n\nError: The "
                 "downloaded firmware '4.3' seems to be invalid, please try again and contact support",
                 { "Close" });
    // A rejected image leaves the recorded version at 4.2.
    EXPECT_EQ(device->recordedVersion(), FirmwareVersion::textToNumber("4.2"));
}

TEST(UpdateCheck, ProgressWindowIsInFrontOfTheMainWindow)
{
    AppHarness harness;
    auto settings = tocca("4.2");
    // Long enough to look at the screen while the run waits for the device.
    settings.reenumerationDelay = std::chrono::milliseconds(3000);
    harness.addDevice(settings);
    harness.start();

    auto* dialog = harness.checkForUpdates("New firmware available");
    ASSERT_TRUE(press(dialog, "Upgrade"));
    // The pointer turns null once the run closes the progress window, which ends the wait below
    // early.
    const juce::Component::SafePointer<juce::AlertWindow> progress(waitForDialog("Firmware update in progress"));
    ASSERT_NE(progress, nullptr);

    // The bar is drawn in its own colours, which the main window behind
    // never shows.
    juce::ProgressBar* bar = nullptr;
    for (auto* child : progress->getChildren())
        if (auto* found = dynamic_cast<juce::ProgressBar*>(child))
            bar = found;
    ASSERT_NE(bar, nullptr);
    // The windows overlap, so a main window drawn on top would hide the bar at the sampled point.
    ASSERT_TRUE(harness.window()->getScreenBounds().intersects(progress->getScreenBounds()));
    // Three pixels in from the bar's left edge at its vertical centre; the test accepts either bar
    // colour there, since which one shows depends on how far the run has got.
    const auto onBar = bar->getScreenBounds().getCentre().withX(bar->getScreenX() + 3);
    // The window reaches the screen a moment after it is shown, a long one
    // on a loaded machine: the screen is looked at until the bar is there,
    // for as long as the run keeps the window open.
    juce::Colour seen;
    bool barSeen = false;
    // The loop's own result is not checked; barSeen decides, and the failure message prints the
    // colour last read from the screen.
    Varnel::Test::runMessageLoopUntil(
        [&]
        {
            if (progress == nullptr)
                return true;
            seen = screenPixelAt(onBar);
            barSeen = seen == juce::Colour(0xFF90A0B0) || seen == juce::Colour(0xFFFFFFFF);
            return barSeen;
        },
        20000);
    EXPECT_TRUE(barSeen) << seen.toDisplayString(true);

    // Waits for the run to finish so the harness is not torn down during an update.
    EXPECT_NE(harness.waitForResult(), nullptr);
}

TEST(UpdateCheck, QuitIsRefusedWhileAnUpdateRuns)
{
    AppHarness harness;
    auto settings = tocca("4.2");
    // A 3000 ms reenumeration delay keeps the update running long enough for both quit attempts.
    settings.reenumerationDelay = std::chrono::milliseconds(3000);
    const auto device = harness.addDevice(settings);
    harness.start();

    auto* dialog = harness.checkForUpdates("New firmware available");
    ASSERT_TRUE(press(dialog, "Upgrade"));
    ASSERT_NE(waitForDialog("Firmware update in progress"), nullptr);
    ASSERT_TRUE(harness.app().isUpdateRunning());

    // The window's own close button, through the X server, and a request
    // from the system.
    ASSERT_TRUE(requestWindowClose(*harness.window()));
    // A zero timeout: the progress dialog must still be open right after the close request.
    auto* progress = waitForDialog("Firmware update in progress", 0);
    ASSERT_NE(progress, nullptr);
    const juce::Component* notice = nullptr;
    // The notice is added asynchronously after the close request, so the loop waits up to 10000 ms
    // for a child with that ID.
    ASSERT_TRUE(Varnel::Test::runMessageLoopUntil(
        [&] { return (notice = progress->findChildWithID("notice")) != nullptr; }, 10000));
    harness.app().systemRequestedQuit();
    // No stop message means the system quit request was refused as well.
    EXPECT_FALSE(juce::MessageManager::getInstance()->hasStopMessageBeenSent());

    // The user is told why in a line below the bar, however often they try:
    // no box covers the progress, which goes on and ends as usual.
    const auto* label = dynamic_cast<const juce::Label*>(notice);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->getText(), "A firmware update is in progress. You can close this tool when it has finished.");
    // Compared without spaces so that line wrapping may differ while every word of the sentence is
    // still shown.
    EXPECT_EQ(shownText(*label).removeCharacters(" "), label->getText().removeCharacters(" "));
    settle(200);
    // A screenshot of the layout is kept for inspection.
    EXPECT_TRUE(Varnel::Testing::keepScreenshot("quit_refused_below_the_progress"));
    const auto* statusLine = progress->findChildWithID("statusLine");
    ASSERT_NE(statusLine, nullptr);
    const auto children = progress->getChildren();
    const auto barAt = std::find_if(children.begin(), children.end(),
                                    [](const juce::Component* child)
                                    { return dynamic_cast<const juce::ProgressBar*>(child) != nullptr; });
    ASSERT_NE(barAt, children.end());
    // The status line sits above the bar and the notice below it, inside the dialog, so nothing
    // covers the bar.
    EXPECT_LT(statusLine->getBottom(), (*barAt)->getY());
    EXPECT_GE(label->getY(), (*barAt)->getBottom());
    EXPECT_TRUE(progress->getLocalBounds().contains(label->getBounds()));
    // The notice is a line in the progress dialog, not a separate dialog.
    EXPECT_EQ(openDialogTitles(), juce::StringArray("Firmware update in progress"));

    auto* result = harness.waitForResult();
    expectDialog(result, Icon::InfoIcon, "Firmware update successful",
                 "Your Tocca II has been successfully updated to FW 4.3.", { "Close" });
    // Once the result is shown, the progress dialog is gone.
    EXPECT_EQ(waitForDialog("Firmware update in progress", 0), nullptr);
    ASSERT_TRUE(press(result, "Close"));
    EXPECT_TRUE(openDialogs().empty()) << openDialogTitles().joinIntoString(", ");
    // The line went with the run.
    EXPECT_EQ(progress->findChildWithID("notice"), nullptr);
    // The run is over and the device records the new version.
    EXPECT_FALSE(harness.app().isUpdateRunning());
    EXPECT_EQ(device->recordedVersion(), FirmwareVersion::textToNumber("4.3"));
}
