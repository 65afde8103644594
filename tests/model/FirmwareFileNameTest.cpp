/*
 * Checks that parseFirmwareFileName accepts only names of the form model-version-digest.fw on
 * existing files and reports the model and version it reads. It also checks that a refused call
 * leaves its outputs as they were, and that firmwareFileName builds the same form from a model, a
 * version and a digest.
 */
#include "support/FirmwareFixtures.h"

#include <model/FirmwareFileName.h>

#include <gtest/gtest.h>

using namespace Varnel;
using namespace Varnel::Testing;

namespace
{
// Sixty-four lowercase hex characters. The uppercased copy tests case folding, and the copy one
// character short tests that the length must be exact.
const juce::String digest = juce::String::repeatedString("89abcdef", 8);
} // namespace

TEST(FirmwareFileName, ChecksExtensionModelVersionAndDigestForm)
{
    struct Case
    {
        juce::String name;
        bool valid;
        DeviceType model;
        std::uint16_t version;
    };
    // The model may be written as its id or as 'Tocca II', and the digest in either case. 0x0104
    // is 2.4: major 2 shifted up seven bits, plus minor 4. The refused cases are an uppercase or
    // extra extension, underscores, a 63-character digest, an unknown model, the non-canonical
    // '3.01', no version, and a bare extension.
    const Case cases[] = {
        { "tocca2-3.1-beta-" + digest + ".fw", true, DeviceType::tocca2, 0x4181 },
        { "pendulo-2.4-" + digest.toUpperCase() + ".fw", true, DeviceType::pendulo, 0x0104 },
        { "Tocca II-3.1-" + digest + ".fw", true, DeviceType::tocca2, 0x0181 },
        { "tocca2-3.1-beta-" + digest + ".FW", false, {}, 0 },
        { "tocca2-3.1-beta-" + digest + ".fw.txt", false, {}, 0 },
        { "tocca2_3.1_" + digest + ".fw", false, {}, 0 },
        { "tocca2-3.1-" + digest.dropLastCharacters(1) + ".fw", false, {}, 0 },
        { "firmware-3.1-" + digest + ".fw", false, {}, 0 },
        { "tocca2-3.01-" + digest + ".fw", false, {}, 0 },
        { "tocca2-" + digest + ".fw", false, {}, 0 },
        { ".fw", false, {}, 0 },
    };

    ScopedTempFolder temp;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto file = temp.file(c.name);
        // Each name is judged on a real file, because a missing path is refused whatever its name.
        ASSERT_TRUE(file.replaceWithText("x"));
        DeviceType model = DeviceType::invalid;
        FirmwareVersion version;
        EXPECT_EQ(parseFirmwareFileName(file, model, version), c.valid);
        if (c.valid)
        {
            EXPECT_EQ(model, c.model);
            EXPECT_EQ(version.number, c.version);
        }
        file.deleteFile();
    }
}

TEST(FirmwareFileName, RefusesMissingFilesAndFolders)
{
    ScopedTempFolder temp;
    const auto name = "tocca2-3.1-" + digest + ".fw";
    DeviceType model = DeviceType::invalid;
    FirmwareVersion version;
    EXPECT_FALSE(parseFirmwareFileName(temp.file(name), model, version));
    ASSERT_TRUE(temp.file(name).createDirectory());
    EXPECT_FALSE(parseFirmwareFileName(temp.file(name), model, version));
    EXPECT_FALSE(parseFirmwareFileName(juce::File(), model, version));
    // A refused parse leaves both outputs as they were: the model stays invalid and the version
    // keeps its default 0xFFFF.
    EXPECT_EQ(model, DeviceType::invalid);
    EXPECT_EQ(version.number, 0xFFFF);
}

TEST(FirmwareFileName, IsBuiltFromIdVersionAndDigest)
{
    EXPECT_EQ(firmwareFileName(DeviceType::tocca2, versionFromText("3.2-beta"), digest),
              "tocca2-3.2-beta-" + digest + ".fw");
}
