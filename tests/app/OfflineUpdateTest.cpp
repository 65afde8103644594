// Installing a firmware file the user fetched by hand: the way there from a
// failed list request, the file checks, and the confirmation.
#include "AppHarness.h"
#include "FileDialogStub.h"
#include "ScreenPixels.h"

#include "fwserver/DemoRepository.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace Varnel;
using namespace Varnel::Testing;

namespace
{
using Icon = juce::MessageBoxIconType;

// Packed, valid firmware files of the demo's kind for the offline tests.
class OfflineUpdateTest : public ::testing::Test
{
protected:
    // gtest builds a new fixture for each test, so every test gets its own harness and simulated
    // devices.
    AppHarness harness;
    // Named after the process: tests run in parallel processes.
    juce::File files = juce::File::getSpecialLocation(juce::File::tempDirectory)
                           .getChildFile("varnel-offline-files-" + juce::String(getpid()));

    // Clears the stub so that an answer or recorded arguments from an earlier test do not carry
    // over.
    void SetUp() override { FileDialogStub::clear(); }
    // Removes everything the test wrote under the folder, including copies and folders made by the
    // cases.
    void TearDown() override { files.deleteRecursively(); }

    // Packs a one-entry demo repository into the folder and returns the file whose name starts
    // with the model's id, the version and a dash; on failure it records a failure without
    // stopping the test and returns an empty File.
    juce::File firmwareFile(DeviceType model, const juce::String& version)
    {
        const auto written = Server::writeDemoRepository(files, { { model, version, 4, 19 } });
        for (const auto& file : written)
            if (file.getFileName().startsWith(deviceTypeId(model) + "-" + version + "-"))
                return file;
        ADD_FAILURE() << "could not pack " << version;
        return {};
    }

    // The device is added before start, so the application finds it from the first detection on.
    void startWithTocca(const juce::String& version)
    {
        harness.addTocca(version);
        harness.start();
    }

    // The menu entry of the check button: detection, then the file dialog
    // (answered by the stub), then the file checks.
    juce::AlertWindow* loadThroughMenu(const juce::File& file, const juce::String& expectedTitle)
    {
        // The answer is set before the menu entry runs, because the entry opens the file dialog on
        // its way to the checks.
        FileDialogStub::answerWith(file.getFullPathName());
        harness.panel().refreshButton.onLoadOfflineFirmware();
        return waitForDialog(expectedTitle, 15000);
    }
};

// The refusal texts the RefusedFiles cases expect; o4Message and o5Message each serve two cases.
const juce::String o6Message = "The selected firmware file has an invalid file name. Please select a valid firmware "
                               "file.\n\nThe file name must be in the format <device>-<version>-<hash>.fw";
const juce::String o4Message =
    "The selected file is not a valid firmware file (.fw). Please select a valid firmware file.";
const juce::String o5Message = "The selected firmware file could not be found / failed to be read. Please select a "
                               "valid firmware file.";
} // namespace

// The server is stopped only after start, so the device is still detected while the list request
// fails.
TEST_F(OfflineUpdateTest, UnreachableServerLeadsThroughBothDialogsToTheUpdate)
{
    const auto device = harness.addTocca("4.2");
    harness.start();
    // Read before stopping the server, since the expected messages and addresses are built from
    // it.
    const auto serverBase = harness.world.endpoints().firmwareServerBase;
    harness.world.server().stop();

    auto* failure = harness.checkForUpdates("Failed to download firmware list");
    expectDialog(failure, Icon::WarningIcon, "Failed to download firmware list",
                 "The list of available firmwares for your device could not be retrieved:\n\nUnable to download list "
                 "from "
                     + serverBase + "?deviceid=16 - please check your internet connection",
                 { "Update offline", "Close" });
    ASSERT_TRUE(press(failure, "Update offline"));

    // The download address is the failed list address with downloadlatest=1 added.
    const auto address = serverBase + "?deviceid=16&downloadlatest=1";
    auto* download = waitForDialog("Offline Update - Download");
    expectDialog(download, Icon::InfoIcon, "Offline Update - Download",
                 "You can perform an offline update by download the firmware file yourself, and then loading it in "
                 "this tool.\n\nFor a Tocca II, you can download it from "
                     + address + "\n\n",
                 { "Copy URL", "Open Browser", "Cancel" });
    ASSERT_TRUE(press(download, "Copy URL"));
    // Copy URL puts the address on the clipboard exactly once and opens nothing.
    EXPECT_EQ(harness.desktop.copied, juce::StringArray{ address });
    EXPECT_TRUE(harness.desktop.opened.isEmpty());

    auto* perform = waitForDialog("Offline Update - Perform update");
    expectDialog(perform, Icon::InfoIcon, "Offline Update - Perform update",
                 "URL copied to clipboard.\n\nOnce you have the firmware file (*.fw), you can load it here\n\n",
                 { "Load *.fw file to update Tocca II", "Cancel" });

    // Both the file and the stub's answer must exist before the press, since the press opens the
    // file dialog.
    const auto file = firmwareFile(DeviceType::tocca2, "4.3");
    FileDialogStub::answerWith(file.getFullPathName());
    ASSERT_TRUE(press(perform, "Load *.fw file to update Tocca II"));

    auto* confirm = waitForDialog("Loading offline firmware");
    expectDialog(confirm, Icon::InfoIcon, "Loading offline firmware",
                 "Your Tocca II is currently on FW 4.2. This file is FW 4.3.\n\nAre you sure you want to load this "
                 "firmware?",
                 { "Upgrade to FW 4.3", "See Changelog", "Close" });
    // Read once the confirmation is up, when the file dialog has already been run.
    const auto arguments = FileDialogStub::lastArguments();
    EXPECT_TRUE(arguments.contains("--title=Select the firmware file to load")) << arguments.joinIntoString(" ");
    EXPECT_TRUE(arguments.contains("--file-filter=*.fw")) << arguments.joinIntoString(" ");

    ASSERT_TRUE(press(confirm, "Upgrade to FW 4.3"));
    expectDialog(harness.waitForResult(), Icon::InfoIcon, "Firmware update successful",
                 "Your Tocca II has been successfully updated to FW 4.3.", { "Close" });
    // The device itself ends on the new version, not just the result box.
    EXPECT_EQ(device->recordedVersion(), FirmwareVersion::textToNumber("4.3"));
}

TEST_F(OfflineUpdateTest, OpenBrowserOpensTheDownloadAddress)
{
    harness.addTocca("4.2");
    harness.start();
    const auto serverBase = harness.world.endpoints().firmwareServerBase;
    harness.world.server().stop();

    auto* failure = harness.checkForUpdates("Failed to download firmware list");
    ASSERT_TRUE(press(failure, "Update offline"));
    auto* download = waitForDialog("Offline Update - Download");
    ASSERT_NE(download, nullptr);
    ASSERT_TRUE(press(download, "Open Browser"));
    // Open Browser opens the same download address once and copies nothing.
    EXPECT_EQ(harness.desktop.opened, juce::StringArray{ serverBase + "?deviceid=16&downloadlatest=1" });
    EXPECT_TRUE(harness.desktop.copied.isEmpty());

    auto* perform = waitForDialog("Offline Update - Perform update");
    ASSERT_NE(perform, nullptr);
    EXPECT_EQ(describe(*perform).message,
              "Browser opened.\n\nOnce you have the firmware file (*.fw), you can load it here\n\n");

    // A dialog that returns no file leads to no message at all.
    FileDialogStub::answerWith({});
    // With an empty answer from the stub, the load gives neither a refusal nor a confirmation.
    ASSERT_TRUE(press(perform, "Load *.fw file to update Tocca II"));
    settle(500);
    // Half a second after the press, still no box is open.
    EXPECT_TRUE(openDialogs().empty()) << openDialogTitles().joinIntoString(", ");
}

TEST_F(OfflineUpdateTest, CancelAndCloseDoNothing)
{
    harness.addTocca("4.2");
    harness.start();
    harness.world.server().stop();

    auto* failure = harness.checkForUpdates("Failed to download firmware list");
    ASSERT_TRUE(press(failure, "Update offline"));
    auto* download = waitForDialog("Offline Update - Download");
    // Cancel in the download box ends the flow: no box follows, nothing copied or opened.
    ASSERT_TRUE(press(download, "Cancel"));
    EXPECT_TRUE(openDialogs().empty());
    EXPECT_TRUE(harness.desktop.opened.isEmpty() && harness.desktop.copied.isEmpty());

    // The server is still stopped, so a new check fails again and its Close is tried too.
    failure = harness.checkForUpdates("Failed to download firmware list");
    ASSERT_TRUE(press(failure, "Close"));
    settle(100);
    EXPECT_TRUE(openDialogs().empty());
}

// The first button depends on the file against the device's 4.2: 4.3 gives "Upgrade to FW 4.3",
// 4.2 gives "Reload the FW 4.2", and 4.0 gives "DOWNGRADE to FW 4.0" with an extra warning
// sentence.
TEST_F(OfflineUpdateTest, ConfirmationNamesUpgradeReloadOrDowngrade)
{
    startWithTocca("4.2");
    struct Case
    {
        juce::String fileVersion;
        juce::String firstButton;
        bool warns;
    };
    for (const auto& item : { Case{ "4.3", "Upgrade to FW 4.3", false }, Case{ "4.2", "Reload the FW 4.2", false },
                              Case{ "4.0", "DOWNGRADE to FW 4.0", true } })
    {
        SCOPED_TRACE(item.fileVersion.toStdString());
        auto* confirm = loadThroughMenu(firmwareFile(DeviceType::tocca2, item.fileVersion), "Loading offline firmware");
        juce::String message = "Your Tocca II is currently on FW 4.2. This file is FW " + item.fileVersion
                               + ".\n\nAre you sure you want to load this firmware?";
        if (item.warns)
            message << "\n\nIMPORTANT: downgrading might mess up the device settings!";
        expectDialog(confirm, Icon::InfoIcon, "Loading offline firmware", message,
                     { item.firstButton, "See Changelog", "Close" });
        ASSERT_TRUE(press(confirm, "Close"));
        // The target version takes the file's version even when the user closes the confirmation.
        EXPECT_EQ(harness.panel().targetVersion.text, item.fileVersion);
    }

    // See Changelog opens the model's changelog page on the website and closes the box.
    auto* confirm = loadThroughMenu(firmwareFile(DeviceType::tocca2, "4.3"), "Loading offline firmware");
    ASSERT_TRUE(press(confirm, "See Changelog"));
    EXPECT_EQ(harness.desktop.opened,
              juce::StringArray{ harness.world.endpoints().websiteBase + "pages/tocca-firmware-changelog" });
    EXPECT_TRUE(openDialogs().empty());
}

TEST_F(OfflineUpdateTest, RefusedFiles)
{
    startWithTocca("4.2");
    // The cases call loadOfflineFile directly rather than through the menu entry, so the device is
    // detected first here.
    ASSERT_TRUE(harness.panel().detectDevice());
    const auto valid = firmwareFile(DeviceType::tocca2, "4.3");
    // A folder whose name ends in .fw: it passes the extension test but cannot be read as a file.
    const auto dottedFolder = files.getChildFile("folder.fw");
    dottedFolder.createDirectory();
    // Valid content under an upper-case extension, which these cases expect to be refused as not a
    // .fw file.
    const auto upperCase = files.getChildFile(valid.getFileNameWithoutExtension() + ".FW");
    valid.copyFileTo(upperCase);
    // Valid content under a name that lacks the required parts.
    const auto badName = files.getChildFile("my-firmware.fw");
    valid.copyFileTo(badName);
    const auto pendulo = firmwareFile(DeviceType::pendulo, "4.3");

    struct Case
    {
        juce::File file;
        juce::String title;
        juce::String message;
    };
    // The missing file under "folder.x" still gets the extension sentence, not the not-found one:
    // the extension is judged before the file is looked for.
    const std::vector<Case> cases{
        { upperCase, "Invalid file", o4Message },
        { files.getChildFile("folder.x").getChildFile("noextension"), "Invalid file", o4Message },
        { files.getChildFile("tocca2-4.3-missing.fw"), "File not found / failed to read", o5Message },
        { dottedFolder, "File not found / failed to read", o5Message },
        { badName, "Invalid file name", o6Message },
        { pendulo, "Wrong device",
          "The selected firmware file is for a different device (Pendulo) than the connected one (Tocca II). Please "
          "select a valid firmware file." },
    };
    for (const auto& item : cases)
    {
        SCOPED_TRACE(item.file.getFullPathName().toStdString());
        // Each case starts with no box open, since the previous one was closed and checked.
        harness.panel().loadOfflineFile(item.file);
        auto* dialog = waitForDialog(item.title);
        expectDialog(dialog, Icon::WarningIcon, item.title, item.message, { "Close" });
        ASSERT_TRUE(press(dialog, "Close"));
        EXPECT_TRUE(openDialogs().empty());
    }
    // The name of the other model's file was read before it was refused.
    EXPECT_EQ(harness.panel().targetVersion.text, "4.3");
}

TEST_F(OfflineUpdateTest, DeviceWithoutValidFirmwareTakesTheFileAtOnce)
{
    Sim::DeviceSettings settings;
    settings.model = DeviceType::tocca2;
    // A device with no firmware version, starting in bootloader mode.
    settings.firmwareVersion.reset();
    settings.startMode = Sim::DeviceMode::bootloader;
    const auto device = harness.addDevice(settings);
    harness.start();

    // The name check is skipped: the job checks name and content itself.
    const auto file = firmwareFile(DeviceType::tocca2, "4.3");
    FileDialogStub::answerWith(file.getFullPathName());
    harness.panel().refreshButton.onLoadOfflineFirmware();
    // No title is known in advance, so the first box of any kind is taken and its name checked.
    auto* first = waitForAnyDialog(15000);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getName(), "Firmware update in progress");

    expectDialog(harness.waitForResult(), Icon::InfoIcon, "Firmware update successful",
                 "Your Tocca II has been successfully updated to FW 4.3.", { "Close" });
    // The update ran without a confirmation and still ends on 4.3.
    EXPECT_EQ(device->recordedVersion(), FirmwareVersion::textToNumber("4.3"));
}

// A damaged file with a valid name is refused before the user is asked to
// confirm, with the file rule's sentence: no run starts, and no box names
// the file (whose name can be as long as a path).
TEST_F(OfflineUpdateTest, DamagedFileIsRefusedBeforeTheConfirmation)
{
    const auto device = harness.addTocca("4.2");
    harness.start();
    const auto valid = firmwareFile(DeviceType::tocca2, "4.3");
    // The same file name as a valid file, in a separate folder, so the name passes and only the
    // content is wrong.
    const auto damaged = files.getChildFile("damaged").getChildFile(valid.getFileName());
    // create also makes the "damaged" folder; the text then replaces the empty file's content.
    damaged.create();
    damaged.replaceWithText("not a firmware image");

    auto* refusal = loadThroughMenu(damaged, "Invalid file");
    expectDialog(refusal, Icon::WarningIcon, "Invalid file",
                 "The selected file is not a valid firmware file (.fw). Please select a valid firmware file.",
                 { "Close" });
    // Kept narrower than 600 pixels, as the box does not name the file.
    EXPECT_LT(refusal->getWidth(), 600);
    settle(200);
    EXPECT_TRUE(Varnel::Testing::keepScreenshot("damaged_file_refused_before_the_confirmation"));
    ASSERT_TRUE(press(refusal, "Close"));
    settle(300);
    EXPECT_TRUE(openDialogs().empty()) << openDialogTitles().joinIntoString(", ");
    // The refusal starts no update, and the device keeps 4.2.
    EXPECT_FALSE(harness.app().isUpdateRunning());
    EXPECT_EQ(device->recordedVersion(), FirmwareVersion::textToNumber("4.2"));
}

// The file dialog starts in the user's downloads folder, where the download
// dialog sends them (their home folder without one), and then, for the rest
// of the session, in the folder of the file chosen last.
TEST_F(OfflineUpdateTest, TheFileDialogStartsInDownloadsThenWhereTheLastFileWas)
{
    // HOME points at an empty folder inside the test's temporary one, so the start folder can be
    // set up from nothing.
    const auto home = files.getChildFile("home");
    ASSERT_TRUE(home.createDirectory());
    const juce::String previousHome = juce::SystemStats::getEnvironmentVariable("HOME", {});
    setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
    startWithTocca("4.2");
    auto& panel = harness.panel();

    // With no Downloads folder yet, the start folder is the home folder itself.
    EXPECT_EQ(panel.offlineFileStartFolder(), home);
    ASSERT_TRUE(home.getChildFile("Downloads").createDirectory());
    // The start folder is worked out again on each call: once Downloads exists, it is chosen.
    EXPECT_EQ(panel.offlineFileStartFolder(), home.getChildFile("Downloads"));

    const auto file = firmwareFile(DeviceType::tocca2, "4.3");
    auto* confirm = loadThroughMenu(file, "Loading offline firmware");
    ASSERT_NE(confirm, nullptr);
    ASSERT_TRUE(press(confirm, "Close"));
    // After a file is chosen, the start folder becomes that file's folder, even though the
    // confirmation was closed.
    EXPECT_EQ(panel.offlineFileStartFolder(), file.getParentDirectory());
    // Restores HOME for the rest of the process.
    setenv("HOME", previousHome.toRawUTF8(), 1);
}
