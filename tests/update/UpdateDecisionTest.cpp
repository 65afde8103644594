// The update check's and the offline update's decisions and the texts of
// their dialogs, without a device or a window: the same records the
// application shows as message boxes and varnel-fwupdate prints. Built for
// Linux and for Windows (run there under Wine).
#include "support/FirmwareFixtures.h"
#include "update/OfflineUpdateOffer.h"
#include "update/UpdateOffer.h"

#include <gtest/gtest.h>

namespace Varnel::Test
{
namespace
{
// A text that does not parse fails the test but still returns the unparsed object, so the case
// goes on running.
FirmwareVersion version(const juce::String& text)
{
    FirmwareVersion parsed;
    EXPECT_TRUE(parsed.setFromText(text)) << text;
    return parsed;
}

// Sixty-four characters, the length of a hex SHA-256 digest, so names built with it have the shape
// <device>-<version>-<hash>.fw.
const juce::String digest = juce::String::repeatedString("ab", 32);

TEST(FirmwareOfferDecision, ComparesTheDeviceWithTheLatestListedVersion)
{
    struct Case
    {
        const char* current;
        const char* target;
        FirmwareOfferKind kind;
        const char* title;
        const char* message;
        juce::StringArray buttons;
    };
    // The 2.4-beta cases show that a beta is older than its release: 2.4-beta to 2.4 is an
    // upgrade, while 2.4-beta to 2.3 is a downgrade, with a warning and the target in the first
    // button.
    const Case cases[] = {
        { "2.3",
          "2.3",
          FirmwareOfferKind::upToDate,
          "Up to date",
          "Your Tocca II already has the latest firmware.\n\nCurrent firmware version: FW 2.3",
          { "See Changelog", "Close" } },
        { "2.3",
          "2.4",
          FirmwareOfferKind::newerFirmware,
          "New firmware available",
          "The current firmware of your Tocca II is FW 2.3\n\nNew firmware available: FW 2.4",
          { "Upgrade", "See Changelog", "Close" } },
        { "2.4-beta",
          "2.3",
          FirmwareOfferKind::olderFirmware,
          "Older firmware available",
          "Your Tocca II is currently on FW 2.4-beta. The latest public FW is 2.3.\n\nDo you want to downgrade your "
          "device to FW 2.3?\n\nIMPORTANT: downgrading might mess up the device settings!",
          { "DOWNGRADE to FW 2.3", "See Changelog", "Close" } },
        { "2.4-beta",
          "2.4",
          FirmwareOfferKind::newerFirmware,
          "New firmware available",
          "The current firmware of your Tocca II is FW 2.4-beta\n\nNew firmware available: FW 2.4",
          { "Upgrade", "See Changelog", "Close" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.current) + " -> " + c.target);
        const auto offer = decideFirmwareOffer("Tocca II", version(c.current), version(c.target));
        EXPECT_EQ(offer.kind, c.kind);
        // ASSERT stops at the first case without a dialog, because the lines after it dereference
        // dialog.
        ASSERT_TRUE(offer.dialog.has_value());
        EXPECT_EQ(offer.dialog->icon, DialogIcon::information);
        EXPECT_EQ(offer.dialog->title, c.title);
        EXPECT_EQ(offer.dialog->message, c.message);
        EXPECT_EQ(offer.dialog->buttons, c.buttons);
    }
}

class OfflineFileDecisionTest : public testing::Test
{
protected:
    // Writes text that is no firmware image, so only the name can pass; any check of the content
    // refuses it.
    juce::File stored(const juce::String& name)
    {
        const auto file = temporary.file(name);
        EXPECT_TRUE(file.replaceWithText("not a firmware image"));
        return file;
    }

    // A whole, valid file of the model and version under its proper name.
    juce::File packed(DeviceType model, const juce::String& versionText)
    {
        // One pattern page, page 4, is enough for a valid image. The name carries the digest that
        // entryFor computes from the packed bytes, so the name and the content agree.
        const auto image = packFirmwareImage(Testing::imageContent(model, versionText, { 4 }));
        return Testing::writeFile(temporary.folder(),
                                  deviceTypeId(model) + "-" + versionText + "-"
                                      + Testing::entryFor(image, versionText).sha256 + ".fw",
                                  image);
    }

    // Each test gets a fresh folder, removed with its files when the fixture ends.
    Testing::ScopedTempFolder temporary;
};

TEST_F(OfflineFileDecisionTest, RefusalsNameWhatIsWrongWithTheFile)
{
    struct Case
    {
        juce::File file;
        const char* title;
        const char* message;
    };
    // The second file is never written, which gives the not-found case. The pendulo file and
    // tocca2-latest.fw hold no image, yet they are refused for their names, so the name checks
    // decide before the content is read.
    const Case cases[] = {
        { stored("tocca2-3.1-" + digest + ".txt"), "Invalid file",
          "The selected file is not a valid firmware file (.fw). Please select a valid firmware file." },
        { temporary.file("tocca2-3.1-" + digest + ".fw"), "File not found / failed to read",
          "The selected firmware file could not be found / failed to be read. Please select a valid firmware file." },
        // A proper name over content that is no firmware image.
        { stored("tocca2-3.2-" + digest + ".fw"), "Invalid file",
          "The selected file is not a valid firmware file (.fw). Please select a valid firmware file." },
        { stored("tocca2-latest.fw"), "Invalid file name",
          "The selected firmware file has an invalid file name. Please select a valid firmware file.\n\nThe file "
          "name must be in the format <device>-<version>-<hash>.fw" },
        { stored("pendulo-3.1-" + digest + ".fw"), "Wrong device",
          "The selected firmware file is for a different device (Pendulo) than the connected one (Tocca II). Please "
          "select a valid firmware file." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file.getFileName());
        // target starts at 1.0; a refusal is checked only by its verdict and dialog, not by what
        // it leaves in target.
        auto target = version("1.0");
        // The connected device is a Tocca II on 3.0, so the 3.1 and 3.2 names alone would be
        // upgrades.
        const auto decision = decideOfflineFile(c.file, DeviceType::tocca2, version("3.0"), target);
        EXPECT_EQ(decision.verdict, OfflineFileVerdict::refuse);
        ASSERT_TRUE(decision.dialog.has_value());
        EXPECT_EQ(decision.dialog->icon, DialogIcon::warning);
        EXPECT_EQ(decision.dialog->title, c.title);
        EXPECT_EQ(decision.dialog->message, c.message);
        EXPECT_EQ(decision.dialog->buttons, juce::StringArray({ "Close" }));
    }
}

TEST_F(OfflineFileDecisionTest, ConfirmationOffersReloadUpgradeOrDowngrade)
{
    struct Case
    {
        const char* current;
        const char* fileVersion;
        const char* firstButton;
        bool warnsOfDowngrade;
    };
    const Case cases[] = {
        { "3.1", "3.1", "Reload the FW 3.1", false },
        { "3.0", "3.1", "Upgrade to FW 3.1", false },
        { "3.2", "3.1", "DOWNGRADE to FW 3.1", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.current);
        // All three cases pack the same 3.1 image, so each one writes the same file name again.
        const auto file = packed(DeviceType::tocca2, c.fileVersion);
        // target is left default and is filled from the file: after the call its text is the
        // file's version.
        FirmwareVersion target;
        const auto decision = decideOfflineFile(file, DeviceType::tocca2, version(c.current), target);
        EXPECT_EQ(decision.verdict, OfflineFileVerdict::confirm);
        EXPECT_EQ(target.text, c.fileVersion);
        ASSERT_TRUE(decision.dialog.has_value());
        EXPECT_EQ(decision.dialog->title, "Loading offline firmware");
        // Only the downgrade case adds the warning paragraph. The first button reads Reload,
        // Upgrade or DOWNGRADE as the file's version equals, exceeds or is below the current one.
        auto message = juce::String("Your Tocca II is currently on FW ") + c.current + ". This file is FW "
                       + c.fileVersion + ".\n\nAre you sure you want to load this firmware?";
        if (c.warnsOfDowngrade)
            message += "\n\nIMPORTANT: downgrading might mess up the device settings!";
        EXPECT_EQ(decision.dialog->message, message);
        EXPECT_EQ(decision.dialog->buttons, juce::StringArray({ c.firstButton, "See Changelog", "Close" }));
    }
}

TEST(OfflineDownloadDialog, NamesTheModelAndTheAddress)
{
    // The address appears in the message as passed, after the model's display name Pendulo, and
    // the message ends in two line breaks.
    const auto dialog = offlineDownloadDialog(DeviceType::pendulo, "https://example.invalid/fw");
    EXPECT_EQ(dialog.title, "Offline Update - Download");
    EXPECT_EQ(dialog.message, "You can perform an offline update by download the firmware file yourself, and then "
                              "loading it in this tool.\n\nFor a Pendulo, you can download it from "
                              "https://example.invalid/fw\n\n");
    EXPECT_EQ(dialog.buttons, juce::StringArray({ "Copy URL", "Open Browser", "Cancel" }));
}
} // namespace
} // namespace Varnel::Test
