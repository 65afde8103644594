// Reading list items into the catalogue, without the network.
#include "support/FirmwareFixtures.h"

#include <model/FirmwareCatalogue.h>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Varnel;

namespace
{
// A 64-character digest of one repeated character, so items with equal versions can be told apart
// by their digest.
juce::String digestOf(char fill)
{
    return juce::String::repeatedString(juce::String::charToString(fill), 64);
}

const juce::String digest = juce::String::repeatedString("0123456789abcdef", 4);

// One item in "version:digest" form. parseList takes the items without the "FWLIST:" marker that a
// downloaded body begins with.
juce::String item(const juce::String& version, const juce::String& itemDigest = digest)
{
    return version + ":" + itemDigest;
}

// Digests in stored order, which is newest first.
juce::StringArray digestsOf(const FirmwareCatalogue& catalogue)
{
    juce::StringArray digests;
    for (const auto& entry : catalogue.entries)
        digests.add(entry.sha256);
    return digests;
}
} // namespace

TEST(FirmwareListParse, AcceptsOrRefusesItems)
{
    struct Case
    {
        const char* what;
        juce::String items;
        bool valid;
    };
    // parseList returns whether the whole text was valid. An empty text is a valid empty list,
    // blanks and line breaks around items and the colon are trimmed, and the case of the digest
    // and suffix is ignored. Each item needs exactly one colon, a version without a leading zero,
    // no suffix or a known one, and exactly 64 hex digits; empty items are refused.
    const Case cases[] = {
        { "no items at all", "", true },
        { "one item", item("3.1"), true },
        { "two items", item("3.1") + ";" + item("3.0"), true },
        { "white space and line breaks around items", " \r\n3.1 :" + digest + "\r\n; 3.0:" + digest + "\n", true },
        { "digest in capitals", item("3.1", digest.toUpperCase()), true },
        { "version in capitals", item("3.1-BETA"), true },
        { "trailing separator", item("3.1") + ";", false },
        { "empty item between", item("3.1") + ";;" + item("3.0"), false },
        { "63 digits", item("3.1", digest.dropLastCharacters(1)), false },
        { "65 digits", item("3.1", digest + "0"), false },
        { "letter beyond f", item("3.1", digest.replaceCharacter('a', 'g')), false },
        { "leading zero", item("03.1"), false },
        { "unknown suffix", item("3.1-rc"), false },
        { "no version", item(""), false },
        { "two colons", "3.1:" + item("3.1"), false },
        { "no colon", digest, false },
        { "one bad item among good ones", item("3.1") + ";" + item("3.1-rc") + ";" + item("3.0"), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A fresh catalogue per case, so no case depends on another's entries.
        FirmwareCatalogue catalogue;
        EXPECT_EQ(catalogue.parseList(c.items), c.valid);
    }
}

TEST(FirmwareListParse, StoresDigestsInLowerCase)
{
    FirmwareCatalogue catalogue;
    // The trailing line break is trimmed and the capital digest is lower-cased before it is
    // stored.
    ASSERT_TRUE(catalogue.parseList(item("3.1", digest.toUpperCase() + "\r\n")));
    ASSERT_EQ(catalogue.entries.size(), 1);
    EXPECT_EQ(catalogue.entries[0].sha256, digest);
    EXPECT_EQ(catalogue.versionTexts(), juce::StringArray{ "3.1" });
}

TEST(FirmwareListParse, OrdersNewestFirstWhateverTheOrderOfItems)
{
    // The versions must start sorted for std::next_permutation to visit all 24 orders before it
    // returns false.
    std::vector<juce::String> versions{ "2.9", "3.0", "3.1", "3.1-beta" };
    // A release sorts above its own beta, and both sort above any lower version.
    const juce::StringArray expected{ "3.1", "3.1-beta", "3.0", "2.9" };
    do
    {
        juce::StringArray items;
        for (const auto& version : versions)
            items.add(item(version));
        SCOPED_TRACE(items.joinIntoString(" ; "));

        FirmwareCatalogue catalogue;
        ASSERT_TRUE(catalogue.parseList(items.joinIntoString(";")));
        EXPECT_EQ(catalogue.versionTexts(), expected);
    } while (std::next_permutation(versions.begin(), versions.end()));
}

TEST(FirmwareListParse, PutsABetaAboveALowerRelease)
{
    FirmwareCatalogue catalogue;
    // The numbers are compared before the suffix, so 3.2-beta outranks 3.1.
    ASSERT_TRUE(catalogue.parseList(item("3.1") + ";" + item("3.2-beta")));
    EXPECT_EQ(catalogue.versionTexts(), (juce::StringArray{ "3.2-beta", "3.1" }));
}

TEST(FirmwareListParse, KeepsDuplicatesNextToEachOther)
{
    FirmwareCatalogue catalogue;
    const juce::StringArray items{ item("3.1", digestOf('a')), item("2.0", digestOf('b')), item("3.1", digestOf('c')),
                                   item("4.0", digestOf('d')), item("3.1", digestOf('e')), item("1.0", digestOf('f')) };
    ASSERT_TRUE(catalogue.parseList(items.joinIntoString(";")));

    EXPECT_EQ(catalogue.versionTexts(), (juce::StringArray{ "4.0", "3.1", "3.1", "3.1", "2.0", "1.0" }));
    // Equal versions have no fixed order among themselves, so only the set of digests in the three
    // 3.1 slots is checked.
    auto middle = digestsOf(catalogue);
    // removeRange(4, 2) drops the 2.0 and 1.0 digests and remove(0) drops 4.0, leaving the three
    // 3.1 digests, which are then sorted.
    middle.removeRange(4, 2);
    middle.remove(0);
    middle.sort(false);
    EXPECT_EQ(middle, (juce::StringArray{ digestOf('a'), digestOf('c'), digestOf('e') }));
}

TEST(FirmwareListParse, EmptiesThePreviousListAndKeepsItemsBeforeABadOne)
{
    FirmwareCatalogue catalogue;
    ASSERT_TRUE(catalogue.parseList(item("1.0") + ";" + item("1.1")));

    // The failed parse empties the earlier 1.0/1.1 list but keeps the items read before the bad
    // one. Here that is only 3.1; the 3.0 after it is never added.
    EXPECT_FALSE(catalogue.parseList(item("3.1") + ";" + item("3.1-rc") + ";" + item("3.0")));
    EXPECT_EQ(catalogue.versionTexts(), juce::StringArray{ "3.1" });

    ASSERT_TRUE(catalogue.parseList(""));
    EXPECT_TRUE(catalogue.entries.isEmpty());
}

TEST(FirmwareListParse, AddEntryAndClearEntries)
{
    FirmwareCatalogue catalogue;
    // addEntry keeps the order on each insertion too. 3.127 compares as minor 127, so it ranks
    // above 3.1, and alpha sorts below beta.
    for (const auto* version : { "3.1-alpha", "3.1", "4.0-alpha", "3.1-beta", "3.127" })
        catalogue.addEntry(Testing::entryFor({}, version));
    EXPECT_EQ(catalogue.versionTexts(), (juce::StringArray{ "4.0-alpha", "3.127", "3.1", "3.1-beta", "3.1-alpha" }));

    catalogue.clearEntries();
    EXPECT_TRUE(catalogue.versionTexts().isEmpty());
}
