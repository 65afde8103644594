// Loading a repository folder with the product's own verification.
#include "support/FirmwareFixtures.h"

#include <fwserver/DemoRepository.h>
#include <fwserver/FirmwareRepository.h>
#include <model/FirmwareFileName.h>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Varnel;
using namespace Varnel::Testing;
using Varnel::Server::FirmwareRepository;

namespace
{
namespace Format = FirmwareFileFormat;

// Builds an image of pages 4 through lastPage, so the default 6 gives three pages; the test relies
// on equal arguments giving equal bytes, since digests computed here are compared with the files
// written earlier.
juce::MemoryBlock image(DeviceType model, const juce::String& version, std::uint32_t lastPage = 6)
{
    return packFirmwareImage(imageContentWithPageRange(model, version, 4, lastPage));
}

// Stores the image under the name writeFirmwareFile chooses for its model and version in the
// folder.
void write(const juce::File& folder, DeviceType model, const juce::String& version, std::uint32_t lastPage = 6)
{
    writeFirmwareFile(image(model, version, lastPage), model, versionFromText(version), folder);
}

// Matches only a warning that begins with the skipping prefix for exactly this file name and names
// the reason anywhere after it, e.g. "tocca2-3.0.fw" with "invalidName".
bool anyWarningMentions(const juce::StringArray& warnings, const juce::String& fileName, const juce::String& reason)
{
    for (const auto& warning : warnings)
        if (warning.startsWith("warning: skipping '" + fileName + "'") && warning.contains(reason))
            return true;
    return false;
}
} // namespace

// Both list flags off gives only the releases, newest first (3.1 before 3.0), while both on adds
// the alpha and beta ahead of them, ordered by version and not by the order they were written.
TEST(FirmwareRepository, PublishesVerifiedFilesNewestFirstAtTheirPaths)
{
    ScopedTempFolder folder;
    write(folder.folder(), DeviceType::tocca2, "3.0");
    write(folder.folder(), DeviceType::tocca2, "3.2-beta");
    write(folder.folder(), DeviceType::tocca2, "3.1");
    write(folder.folder(), DeviceType::tocca2, "3.3-alpha");
    write(folder.folder(), DeviceType::pendulo, "1.0");

    // The load carries whether the folder was found, the warnings, and the repository built from
    // whatever passed.
    const auto load = FirmwareRepository::fromFolder(folder.folder());
    EXPECT_TRUE(load.folderFound);
    EXPECT_TRUE(load.warnings.isEmpty()) << load.warnings.joinIntoString("\n");

    const auto& repository = load.repository;
    const auto releases = repository.listBody(DeviceType::tocca2, false, false);
    const auto digestOf = [&](const juce::String& version) { return sha256HexOf(image(DeviceType::tocca2, version)); };
    EXPECT_EQ(releases, "FWLIST:3.1:" + digestOf("3.1") + ";3.0:" + digestOf("3.0"));
    EXPECT_EQ(repository.listBody(DeviceType::tocca2, true, true),
              "FWLIST:3.3-alpha:" + digestOf("3.3-alpha") + ";3.2-beta:" + digestOf("3.2-beta")
                  + ";3.1:" + digestOf("3.1") + ";3.0:" + digestOf("3.0"));
    // A model with nothing published still gets the bare prefix "FWLIST:" with no entries.
    EXPECT_EQ(repository.listBody(DeviceType::invalid, true, true), "FWLIST:");

    // Releases are served at the root, betas under /beta/ and alphas under /alpha/, named by model
    // and version only, whatever the stored file is called.
    ASSERT_NE(repository.findByPath("/firmware-tocca2-3.1.fw"), nullptr);
    EXPECT_EQ(repository.findByPath("/firmware-tocca2-3.1.fw")->bytes, image(DeviceType::tocca2, "3.1"));
    EXPECT_NE(repository.findByPath("/beta/firmware-tocca2-3.2-beta.fw"), nullptr);
    EXPECT_NE(repository.findByPath("/alpha/firmware-tocca2-3.3-alpha.fw"), nullptr);
    // Each path is wrong in one way (folder, kind, model, missing leading slash, or just the
    // root), and each gives nullptr.
    for (const auto* elsewhere :
         { "/firmware-tocca2-3.2-beta.fw", "/alpha/firmware-tocca2-3.2-beta.fw", "/beta/firmware-tocca2-3.1.fw",
           "/firmware-pendulo-3.1.fw", "firmware-tocca2-3.1.fw", "/" })
        EXPECT_EQ(repository.findByPath(elsewhere), nullptr) << elsewhere;

    // The latest release skips the pre-releases, and its file name is the stored one, with the
    // digest in it.
    const auto* latest = repository.latestRelease(DeviceType::tocca2);
    ASSERT_NE(latest, nullptr);
    EXPECT_EQ(latest->fileName, "tocca2-3.1-" + digestOf("3.1") + ".fw");
    EXPECT_EQ(repository.latestRelease(DeviceType::invalid), nullptr);
}

TEST(FirmwareRepository, SkipsEveryBadFileWithAWarning)
{
    ScopedTempFolder folder;
    write(folder.folder(), DeviceType::tocca2, "3.1");

    // The 3.0 image is only ever written under wrong names, so no 3.0 is published.
    const auto good = image(DeviceType::tocca2, "3.0");
    const auto goodName = firmwareFileName(DeviceType::tocca2, versionFromText("3.0"), sha256HexOf(good));
    auto newer = image(DeviceType::tocca2, "2.0");
    // Raises the upper byte of the format version field and reseals, so the file is expected to be
    // skipped for its format ("newerFormat") and not for its content.
    setByte(newer, Format::formatVersionOffset + 1, 0x02);
    resealFirmwareImage(newer);
    // Pages 4 to 9 instead of 4 to 6 give this copy a digest other than the default image's.
    const auto otherCopy = image(DeviceType::tocca2, "3.1", 9); // same version, other content

    struct BadFile
    {
        juce::String name;
        juce::MemoryBlock bytes;
        const char* reason;
    };
    // A digest of other content or a name naming the wrong model fails the content check; a name
    // without a digest or with a word that is no model fails the name check; an empty file fails
    // as missing.
    const BadFile badFiles[] = {
        { "tocca2-3.0-" + sha256HexOf(otherCopy) + ".fw", good, "invalidContent" },
        { "pendulo-3.0-" + sha256HexOf(good) + ".fw", good, "invalidContent" },
        { "tocca2-3.0.fw", good, "invalidName" },
        { "firmware-3.0-" + sha256HexOf(good) + ".fw", good, "invalidName" },
        { "tocca2-2.0-" + sha256HexOf(newer) + ".fw", newer, "newerFormat" },
        { "tocca2-3.5-" + sha256HexOf({}) + ".fw", {}, "fileMissing" },
    };
    for (const auto& bad : badFiles)
        writeFile(folder.folder(), bad.name, bad.bytes);
    // A second valid file of a published version: whichever comes second by
    // name is left out.
    writeFile(folder.folder(), "tocca2-3.1-" + sha256HexOf(otherCopy) + ".fw", otherCopy);
    // Not firmware files at all: left alone without a word.
    writeFile(folder.folder(), "README.txt", juce::MemoryBlock("hello", 5));
    writeFile(folder.folder(), goodName.replace(".fw", ".FW"), good);

    const auto load = FirmwareRepository::fromFolder(folder.folder());
    for (const auto& bad : badFiles)
        EXPECT_TRUE(anyWarningMentions(load.warnings, bad.name, bad.reason)) << bad.name;
    // One warning per bad file plus the single duplicate; the README and the upper-case extension
    // add none.
    EXPECT_EQ(load.warnings.size(), static_cast<int>(std::size(badFiles)) + 1) << load.warnings.joinIntoString("\n");
    const auto duplicates = std::count_if(load.warnings.begin(), load.warnings.end(),
                                          [](const juce::String& warning)
                                          { return warning.contains("already publishes this model and version"); });
    EXPECT_EQ(duplicates, 1);

    ASSERT_EQ(load.repository.firmwares().size(), 1u);
    const auto& published = load.repository.firmwares()[0];
    EXPECT_EQ(published.version.text, "3.1");
    // Which copy wins depends on which digest sorts first by name, so either is accepted.
    EXPECT_TRUE(published.bytes == image(DeviceType::tocca2, "3.1") || published.bytes == otherCopy);
}

// A missing folder is not found and warns once, while an empty one is found yet still warns once
// and lists nothing.
TEST(FirmwareRepository, AMissingOrEmptyFolderIsReported)
{
    ScopedTempFolder folder;
    const auto missing = FirmwareRepository::fromFolder(folder.file("nowhere"));
    EXPECT_FALSE(missing.folderFound);
    ASSERT_EQ(missing.warnings.size(), 1);
    EXPECT_TRUE(missing.warnings[0].contains("does not exist"));

    const auto empty = FirmwareRepository::fromFolder(folder.folder());
    EXPECT_TRUE(empty.folderFound);
    ASSERT_EQ(empty.warnings.size(), 1);
    EXPECT_TRUE(empty.warnings[0].contains("holds no usable firmware file"));
    EXPECT_EQ(empty.repository.listBody(DeviceType::tocca2, true, true), "FWLIST:");
}

// One file is written per demo entry, all load without warnings, and for each model the newest
// release (4.3) is older than the alpha listed first.
TEST(DemoRepository, WritesAFewVersionsPerModelThatAllPass)
{
    ScopedTempFolder folder;
    const auto files = Server::writeDemoRepository(folder.folder().getChildFile("demo"));
    ASSERT_EQ(static_cast<std::size_t>(files.size()), Server::defaultDemoFirmwares().size());

    const auto load = FirmwareRepository::fromFolder(folder.folder().getChildFile("demo"));
    EXPECT_TRUE(load.warnings.isEmpty()) << load.warnings.joinIntoString("\n");
    for (const auto model : { DeviceType::pendulo, DeviceType::tocca2 })
    {
        const auto* latest = load.repository.latestRelease(model);
        ASSERT_NE(latest, nullptr);
        EXPECT_EQ(latest->version.text, "4.3");
        EXPECT_TRUE(load.repository.listBody(model, true, true).startsWith("FWLIST:4.5-alpha:"));
    }
}
