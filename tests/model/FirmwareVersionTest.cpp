/*
 * Pins how FirmwareVersion maps between a 16-bit number and text. It covers the lenient
 * textToNumber and numberToText, and the strict setFromText and setFromNumber, which change
 * nothing on refusal. It also covers copies that rebuild text and flags from the number, the
 * isNewerThan order, and cDecimalValue, the C-style decimal reader.
 */
#include <model/DecimalText.h>
#include <model/FirmwareVersion.h>

#include <gtest/gtest.h>

using namespace Varnel;

TEST(FirmwareVersion, NumberToText)
{
    struct Case
    {
        std::uint16_t number;
        const char* text;
    };
    // The cases give the layout. Minor is in the low seven bits, major in the next seven, and a
    // kind in the top two: 01 for beta, 10 for alpha. For example 0x0181 is 3<<7 | 1 and 0x0A05 is
    // 20<<7 | 5. Kind 11 prints as a release, except 0xFFFF.
    for (const auto& c : { Case{ 0, "0.0" }, Case{ 0x0181, "3.1" }, Case{ 0x4181, "3.1-beta" },
                           Case{ 0x8181, "3.1-alpha" }, Case{ 0xC181, "3.1" }, Case{ 0x0A05, "20.5" },
                           Case{ 0x3FFF, "127.127" }, Case{ 0x8100, "2.0-alpha" }, Case{ 0xFFFF, "Invalid firmware" } })
    {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(FirmwareVersion::numberToText(c.number), c.text);
    }
}

TEST(FirmwareVersion, TextToNumberIsLenient)
{
    struct Case
    {
        const char* text;
        std::uint16_t number;
    };
    // Leading zeros, a sign, spaces, trailing junk and unknown suffixes are ignored, and an empty
    // minor reads as zero. A missing dot, a part above 127, a negative part or a part beyond 32
    // bits gives 0xFFFF. 4294967299 is 2^32 + 3, so truncating it to 32 bits would yield 3.
    for (const auto& c :
         { Case{ "3.1", 0x0181 }, Case{ "3.1-beta", 0x4181 }, Case{ "3.1-alpha", 0x8181 }, Case{ "3.1-rc", 0x0181 },
           Case{ "3.01", 0x0181 }, Case{ " +3.1x", 0x0181 }, Case{ "3.-beta", 0x4180 }, Case{ "x.y", 0x0000 },
           Case{ "3", 0xFFFF }, Case{ "128.0", 0xFFFF }, Case{ "3.128", 0xFFFF }, Case{ "-1.0", 0xFFFF },
           Case{ "99999999999999999999999.1", 0xFFFF }, Case{ "4294967299.1", 0xFFFF },
           Case{ "Invalid firmware", 0xFFFF } })
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FirmwareVersion::textToNumber(c.text), c.number);
    }
}

TEST(FirmwareVersion, SetFromNumberRefusesKindThreeButTheInvalidNumber)
{
    FirmwareVersion version;
    ASSERT_TRUE(version.setFromNumber(0x4181));
    // Kind 11 is accepted only as the whole invalid number, and the refusal keeps the previous
    // value.
    EXPECT_FALSE(version.setFromNumber(0xC181));
    EXPECT_EQ(version.number, 0x4181);
    EXPECT_EQ(version.text, "3.1-beta");
    EXPECT_TRUE(version.isBeta);

    ASSERT_TRUE(version.setFromNumber(0xFFFF));
    EXPECT_EQ(version.number, 0xFFFF);
    EXPECT_EQ(version.text, "Invalid firmware");
    EXPECT_FALSE(version.isBeta);
    EXPECT_FALSE(version.isAlpha);
}

TEST(FirmwareVersion, SetFromTextAcceptsOnlyCanonicalTexts)
{
    FirmwareVersion version;
    ASSERT_TRUE(version.setFromText("  3.1-BETA \n"));
    EXPECT_EQ(version.number, 0x4181);
    EXPECT_EQ(version.text, "3.1-beta");
    EXPECT_TRUE(version.isBeta);
    EXPECT_FALSE(version.isAlpha);

    // Every text that textToNumber would have to bend is refused here, and so is the invalid text
    // itself.
    for (const char* refused : { "3", "3.01", "03.1", "+3.1", "3.1-", "3.1-rc", "3.1-beta2", "3.1.0", "128.0", "3.128",
                                 "Invalid firmware", "", " . ", "-3.1" })
    {
        SCOPED_TRACE(refused);
        FirmwareVersion unchanged;
        unchanged.setFromText("2.4-alpha");
        EXPECT_FALSE(unchanged.setFromText(refused));
        EXPECT_EQ(unchanged.number, 0x8104);
        EXPECT_EQ(unchanged.text, "2.4-alpha");
        EXPECT_TRUE(unchanged.isAlpha);
    }
}

TEST(FirmwareVersion, CopiesRegenerateTextAndFlagsFromTheNumber)
{
    FirmwareVersion source;
    source.setFromText("3.1-beta");
    source.text = "stale";
    source.isBeta = false;

    // The copy ignores the source's stale text and flags and rebuilds them from its number.
    const FirmwareVersion copy = source;
    EXPECT_EQ(copy.text, "3.1-beta");
    EXPECT_TRUE(copy.isBeta);

    FirmwareVersion assigned;
    assigned.setFromText("1.0-alpha");
    assigned = source;
    EXPECT_EQ(assigned.number, 0x4181);
    EXPECT_EQ(assigned.text, "3.1-beta");
    EXPECT_FALSE(assigned.isAlpha);
}

TEST(FirmwareVersion, IsNewerThanOrdersMajorMinorThenKind)
{
    const auto v = [](const char* text)
    {
        FirmwareVersion version;
        EXPECT_TRUE(version.setFromText(text)) << text;
        return version;
    };
    EXPECT_TRUE(v("3.1").isNewerThan(v("3.1-beta")));
    EXPECT_TRUE(v("3.1-beta").isNewerThan(v("3.1-alpha")));
    EXPECT_TRUE(v("3.10").isNewerThan(v("3.9")));
    EXPECT_TRUE(v("4.0-alpha").isNewerThan(v("3.127")));
    EXPECT_FALSE(v("3.1").isNewerThan(v("3.1")));
    EXPECT_FALSE(v("3.1-beta").isNewerThan(v("3.1")));

    // The default 0xFFFF ranks as 127.127 with the lowest kind. It is newer than any lower
    // major.minor but older than 127.127 in every kind, alpha included.
    const FirmwareVersion invalid;
    EXPECT_TRUE(invalid.isNewerThan(v("127.126")));
    EXPECT_TRUE(invalid.isNewerThan(v("4.1")));
    EXPECT_FALSE(invalid.isNewerThan(v("127.127")));
    EXPECT_FALSE(invalid.isNewerThan(v("127.127-alpha")));
    EXPECT_TRUE(v("127.127-alpha").isNewerThan(invalid));
}

TEST(DecimalText, ReadsLikeTheCLibrary)
{
    struct Case
    {
        const char* text;
        std::int64_t value;
    };
    // Like strtoll: leading whitespace and one sign are skipped, and reading stops at the first
    // non-digit. No digits give 0, and overflow saturates at the int64 maximum.
    for (const auto& c : { Case{ "42", 42 }, Case{ " \t\n+7x", 7 }, Case{ "-12", -12 }, Case{ "abc", 0 }, Case{ "", 0 },
                           Case{ "+-1", 0 }, Case{ "1 2", 1 },
                           Case{ "99999999999999999999999", std::numeric_limits<std::int64_t>::max() } })
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(cDecimalValue(c.text), c.value);
    }
}
