/*
 * Checks that FirmwareListEntry::parse reads a version, then the given separator, then a
 * 64-character hex digest. It also checks what the entry holds after success, after failure and by
 * default.
 */
#include <model/FirmwareListEntry.h>

#include <gtest/gtest.h>

using namespace Varnel;

namespace
{
const juce::String digest = juce::String::repeatedString("0123456789abcdef", 4);
} // namespace

TEST(FirmwareListEntry, ParsesVersionAndDigest)
{
    struct Case
    {
        juce::String text;
        juce::String separator;
        bool valid;
        std::uint16_t number;
    };
    // Surrounding spaces, CR/LF and letter case are tolerated, and the digest is stored lowercase.
    // A digest of the wrong length or with a non-hex letter fails but keeps the version already
    // read. A bad version or a leading extra field leaves the number at 0xFFFF.
    const Case cases[] = {
        { "3.1:" + digest, ":", true, 0x0181 },
        { " 3.1-BETA :" + digest.toUpperCase() + "\r\n", ":", true, 0x4181 },
        { "3.1-beta-" + digest, "-", true, 0x4181 },
        { "3.1:" + digest.dropLastCharacters(1), ":", false, 0x0181 },
        { "3.1:" + digest + "0", ":", false, 0x0181 },
        { "3.1:" + digest.replaceCharacter('a', 'g'), ":", false, 0x0181 },
        { "03.1:" + digest, ":", false, 0xFFFF },
        { "3.1-rc:" + digest, ":", false, 0xFFFF },
        { "a:3.1:" + digest, ":", false, 0xFFFF },
        { digest, ":", false, 0xFFFF },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        FirmwareListEntry entry;
        EXPECT_EQ(entry.parse(c.text, c.separator), c.valid);
        EXPECT_EQ(entry.version.number, c.number);
        if (c.valid)
        {
            EXPECT_EQ(entry.sha256, digest);
        }
    }
}

TEST(FirmwareListEntry, DefaultHoldsTheInvalidVersionAndNoDigest)
{
    const FirmwareListEntry entry;
    EXPECT_EQ(entry.version.number, 0xFFFF);
    EXPECT_EQ(entry.version.text, "Invalid firmware");
    EXPECT_TRUE(entry.sha256.isEmpty());
}
