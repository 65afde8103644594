// The usage record: its fields, their encoding and the server's reception.
// The access pair is compared, never printed.
#include "support/ServerFixtures.h"

#include <BuildSettings.h>
#include <model/ServerRequest.h>
#include <update/UsageStatistics.h>

#include <gtest/gtest.h>

using namespace Varnel;
using namespace Varnel::Testing;

namespace
{
// Host values in record order: OS type, OS version, app name, app version, region, language and
// display language.
UsageStatisticsHost sampleHost()
{
    return { "Windows", "Windows 10", "Varnel Firmware Update", "1.7.0", "DE", "de", "de-DE" };
}

// The access pair must be the first field, with exactly the build's name and value.
bool startsWithAccessPair(const UsageStatisticsRecord& record)
{
    return !record.fields.isEmpty() && record.fields[0].name == BuildSettings::statsAccessName
           && record.fields[0].value == BuildSettings::statsAccessValue;
}

// Drops the access pair, so values can be compared and shown in failures without it.
juce::StringArray valuesAfterThePair(const UsageStatisticsRecord& record)
{
    juce::StringArray values;
    for (int i = 1; i < record.fields.size(); ++i)
        values.add(record.fields[i].value);
    return values;
}

juce::StringArray toStrings(const Server::StatisticsValues& values)
{
    juce::StringArray strings;
    for (const auto& value : values)
        strings.add(value);
    return strings;
}

// Posts a hand-made body and returns the HTTP status.
int postForm(const juce::String& base, const std::vector<FormField>& fields)
{
    juce::URL url(base + "stats.php");
    for (const auto& field : fields)
        url = url.withParameter(field.name, field.value);
    int status = 0;
    const auto stream =
        url.createInputStream(serverRequestOptions(juce::URL::ParameterHandling::inPostData).withStatusCode(&status));
    return stream != nullptr ? status : -1;
}

// The eleven data fields with placeholder values and no access pair; each refusal case adds the
// pair wrongly or not at all.
std::vector<FormField> elevenFields()
{
    std::vector<FormField> fields;
    for (const auto* name : usageStatisticsFieldNames)
        fields.push_back({ name, "x" });
    return fields;
}
} // namespace

TEST(UsageStatisticsRecord, HoldsTheTwelveFieldsInOrder)
{
    // 0x0202 is expected to appear as firmware "4.2", next to the "4.3" being installed.
    const auto record = makeUsageStatisticsRecord(DeviceType::tocca2, 0x0202, "4.3", sampleHost());

    // The access pair followed by the eleven named data fields.
    ASSERT_EQ(record.fields.size(), 12);
    EXPECT_TRUE(startsWithAccessPair(record)) << "the access pair is not the first field";
    EXPECT_EQ(juce::String(BuildSettings::statsAccessName).length(), 28);
    EXPECT_EQ(juce::String(BuildSettings::statsAccessValue).length(), 28);
    for (std::size_t i = 0; i < usageStatisticsFieldNames.size(); ++i)
        EXPECT_EQ(record.fields[static_cast<int>(i) + 1].name, usageStatisticsFieldNames[i]);

    EXPECT_EQ(valuesAfterThePair(record),
              (juce::StringArray{ "16", "Tocca II", "4.2", "4.3", "Windows", "Windows 10", "Varnel Firmware Update",
                                  "1.7.0", "DE", "de", "de-DE" }));
}

TEST(UsageStatisticsRecord, DescribesUnknownModelsAndVersions)
{
    struct Case
    {
        DeviceType model;
        std::uint16_t version;
        const char* id;
        const char* name;
        const char* from;
    };
    const Case cases[] = {
        { DeviceType::pendulo, 0x4181, "1", "Pendulo", "3.1-beta" },
        { DeviceType::invalid, 0xFFFF, "0", "Invalid", "Invalid firmware" },
        { static_cast<DeviceType>(5), 0xC181, "0", "Invalid", "Invalid firmware" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.from);
        // " 9.9 " checks that the target version is passed through untrimmed.
        const auto values = valuesAfterThePair(makeUsageStatisticsRecord(c.model, c.version, " 9.9 ", sampleHost()));
        EXPECT_EQ(values[0], c.id);
        EXPECT_EQ(values[1], c.name);
        EXPECT_EQ(values[2], c.from);
        EXPECT_EQ(values[3], " 9.9 ");
    }
}

TEST(UsageStatisticsRecord, DefaultsForAMissingLocale)
{
    auto host = sampleHost();
    // With no locale, the region defaults to US and both the language and the display language to
    // en.
    host.userRegion = {};
    host.userLanguage = {};
    host.displayLanguage = {};
    const auto values = valuesAfterThePair(makeUsageStatisticsRecord(DeviceType::tocca2, 0x0202, "4.3", host));
    EXPECT_EQ(values[8], "US");
    EXPECT_EQ(values[9], "en");
    EXPECT_EQ(values[10], "en");
}

TEST(UsageStatisticsRecord, ReportsTheSystemItRunsOn)
{
    const auto host = currentUsageStatisticsHost();
    EXPECT_EQ(host.appName, "Varnel Firmware Update");
    EXPECT_EQ(host.appVersion, BuildSettings::applicationVersion);
    EXPECT_EQ(host.osVersion, juce::SystemStats::getOperatingSystemName());
#if JUCE_LINUX
    EXPECT_EQ(host.osType, "Linux");
#elif JUCE_WINDOWS
    EXPECT_EQ(host.osType, "Windows");
#endif
    // Codes read from the system are either absent or exactly two letters.
    for (const auto& code : { host.userRegion, host.userLanguage })
        EXPECT_TRUE(code.isEmpty() || code.length() == 2) << code;
}

TEST(UsageStatisticsRecord, FormEncodesEveryValue)
{
    auto host = sampleHost();
    host.osVersion = "a&b=c+d e";
    host.displayLanguage = juce::String::fromUTF8("gr\xc3\xbc\xc3\x9f");
    // Port 1 is never contacted; usageStatisticsRequest only builds the address.
    const auto url = usageStatisticsRequest("http://127.0.0.1:1/",
                                            makeUsageStatisticsRecord(DeviceType::tocca2, 0x0202, "4.3", host));
    EXPECT_EQ(url.toString(false), "http://127.0.0.1:1/stats.php");

    // toString(true) appends the parameters after "?" in the order they were added, so each
    // field's position can be checked.
    const auto body = url.toString(true).fromFirstOccurrenceOf("?", false, false);
    const auto fields = juce::StringArray::fromTokens(body, "&", "");
    ASSERT_EQ(fields.size(), 12);
    EXPECT_EQ(fields[1], "device_id=16");
    EXPECT_EQ(fields[3], "fw_version_from=4.2");
    // Reserved characters are percent-encoded and a space becomes %20, not +. Non-ASCII text is
    // encoded as its UTF-8 bytes.
    EXPECT_EQ(fields[6], "os_version=a%26b%3Dc%2Bd%20e");
    EXPECT_EQ(fields[11], "display_language=gr%C3%BC%C3%9F");
}

TEST(UsageStatisticsPost, TheServerReceivesTheFieldsInOrder)
{
    LocalFirmwareServer local;
    auto host = sampleHost();
    host.osVersion = "a&b=c+d e";
    host.appName = juce::String::fromUTF8("Varnel \xc3\x9c"
                                          "ber 100% & mehr");
    host.displayLanguage = juce::String::fromUTF8("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e");
    const auto record = makeUsageStatisticsRecord(DeviceType::pendulo, 0x0181, "3.2-beta", host);

    // Only the firmware base is set; the website base is left empty.
    postUsageStatistics({ local.base(), {} }, record);

    const auto rows = local.server().statisticsRows();
    ASSERT_EQ(rows.size(), 1u);
    // The server must decode every value back to the record's text, so ampersands, percent signs
    // and non-Latin text survive the trip.
    EXPECT_EQ(toStrings(rows[0].values), valuesAfterThePair(record));
    EXPECT_TRUE(rows[0].receivedAt.isNotEmpty());
    const auto requests = local.server().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/stats.php");
}

TEST(UsageStatisticsPost, AWrongOrMissingAccessPairIsRefusedAndNothingStored)
{
    LocalFirmwareServer local;
    const juce::String name = BuildSettings::statsAccessName;
    const juce::String value = BuildSettings::statsAccessValue;
    // Changes only the 28th, last character, always to a different one, giving a near miss of the
    // right length.
    const auto flipped = [](const juce::String& text)
    { return text.substring(0, 27) + (text.endsWith("A") ? "B" : "A"); };

    struct Case
    {
        const char* what;
        std::vector<FormField> fields;
    };
    auto wrongValue = elevenFields();
    wrongValue.insert(wrongValue.begin(), { name, flipped(value) });
    auto wrongName = elevenFields();
    wrongName.insert(wrongName.begin(), { flipped(name), value });
    auto pairSecond = elevenFields();
    // The right pair, but in second place.
    pairSecond.insert(pairSecond.begin() + 1, { name, value });
    const Case cases[] = {
        { "wrong value", wrongValue },
        { "wrong name", wrongName },
        { "no pair", elevenFields() },
        { "pair not first", pairSecond },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(postForm(local.base(), c.fields), 403);
    }
    // None of the refused posts left a stored row.
    EXPECT_TRUE(local.server().statisticsRows().empty());
}

TEST(UsageStatisticsPost, AnUnreachableServerIsIgnored)
{
    // A failed post raises nothing; the test passes by completing.
    postUsageStatistics({ unreachableServerBase(), {} },
                        makeUsageStatisticsRecord(DeviceType::tocca2, 0x0202, "4.3", sampleHost()));
    SUCCEED();
}
