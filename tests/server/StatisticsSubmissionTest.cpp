// Reading a posted usage record. The access pair is compared, never printed.
#include <BuildSettings.h>
#include <fwserver/StatisticsSubmission.h>
#include <update/UsageStatistics.h>

#include <gtest/gtest.h>

using namespace Varnel;
using namespace Varnel::Server;

namespace
{
// The body exactly as the tool sends it.
std::string bodyOf(const UsageStatisticsRecord& record)
{
    return usageStatisticsRequest("http://127.0.0.1/", record)
        .toString(true)
        .fromFirstOccurrenceOf("?", false, false)
        .toStdString();
}

UsageStatisticsRecord sampleRecord()
{
    const UsageStatisticsHost host{ "Linux", "Linux", "Varnel Firmware Update", "1.7.0", "AT", "de", "de-AT" };
    return makeUsageStatisticsRecord(DeviceType::tocca2, 0x0202, "4.3 & more", host);
}

std::string withoutAccessPair(const std::string& body)
{
    return body.substr(body.find('&') + 1);
}
} // namespace

// Fields keep their order (b before a), '+' becomes a space, percent escapes are decoded including
// multi-byte ones, and a name with or without '=' but no value gets an empty value.
TEST(StatisticsSubmission, DecodesFormFieldsInOrder)
{
    const auto fields = decodeFormBody("b=2&a=x+y%26z%3D&flag&empty=&%C3%BC=%E2%82%AC");
    ASSERT_EQ(fields.size(), 5u);
    const std::pair<const char*, juce::String> expected[] = {
        { "b", "2" },
        { "a", "x y&z=" },
        { "flag", "" },
        { "empty", "" },
        { "\xc3\xbc", juce::String::fromUTF8("\xe2\x82\xac") },
    };
    for (std::size_t i = 0; i < fields.size(); ++i)
    {
        EXPECT_EQ(fields[i].name, juce::String::fromUTF8(expected[i].first));
        EXPECT_EQ(fields[i].value, expected[i].second);
    }
    EXPECT_TRUE(decodeFormBody("").empty());
}

// Only equal content of equal length compares equal, and a shorter or longer string of the same
// start is unequal; two empty strings are equal.
TEST(StatisticsSubmission, ComparesWithoutShortCuts)
{
    EXPECT_TRUE(equalInConstantTime("abc", "abc"));
    EXPECT_FALSE(equalInConstantTime("abd", "abc"));
    EXPECT_FALSE(equalInConstantTime("ab", "abc"));
    EXPECT_FALSE(equalInConstantTime("abcd", "abc"));
    EXPECT_FALSE(equalInConstantTime("", "abc"));
    EXPECT_TRUE(equalInConstantTime("", ""));
}

// values follow the record's field order; the value holding '&' survives the encoding round trip,
// and values[10] is the last field.
TEST(StatisticsSubmission, AcceptsTheToolsRecord)
{
    const auto submission = readStatisticsSubmission(bodyOf(sampleRecord()));
    ASSERT_EQ(submission.verdict, StatisticsVerdict::accepted);
    EXPECT_EQ(submission.values[0], "16");
    EXPECT_EQ(submission.values[3], "4.3 & more");
    EXPECT_EQ(submission.values[10], "de-AT");
}

// The access pair must be the first field with exactly its value, or the body is refused before
// any other check; with it, a wrong field count or order is malformed, and a decoded value over
// 256 bytes is too long.
TEST(StatisticsSubmission, RefusesOrRejectsEverythingElse)
{
    const auto body = bodyOf(sampleRecord());
    const auto fields = withoutAccessPair(body);
    const auto pair = body.substr(0, body.find('&'));
    // The last field is display_language; "%C3%BC" is two bytes once decoded.
    const auto withLastValue = [&](const std::string& value) { return body.substr(0, body.rfind('=') + 1) + value; };
    const auto twoByteLetters = [](int count)
    {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += "%C3%BC";
        return text;
    };
    struct Case
    {
        const char* what;
        std::string body;
        StatisticsVerdict verdict;
    };
    // The 128 escapes decode to 256 bytes and pass, 129 to 258 and fail; a 300-byte value without
    // the pair is still refused, so the pair is checked before lengths.
    const Case cases[] = {
        { "empty body", "", StatisticsVerdict::refused },
        { "no access pair", fields, StatisticsVerdict::refused },
        { "access pair second", fields.substr(0, fields.find('&')) + "&" + pair + fields.substr(fields.find('&')),
          StatisticsVerdict::refused },
        { "value cut short", pair.substr(0, pair.size() - 1) + "&" + fields, StatisticsVerdict::refused },
        { "value made longer", pair + "0&" + fields, StatisticsVerdict::refused },
        { "name alone", pair.substr(0, pair.find('=')) + "&" + fields, StatisticsVerdict::refused },
        { "pair alone", pair, StatisticsVerdict::malformed },
        { "a field missing", pair + "&" + fields.substr(fields.find('&') + 1), StatisticsVerdict::malformed },
        { "a field more", body + "&extra=1", StatisticsVerdict::malformed },
        { "fields swapped", pair + "&device_name=x&device_id=1&" + withoutAccessPair(withoutAccessPair(fields)),
          StatisticsVerdict::malformed },
        { "a value of 256 bytes", withLastValue(twoByteLetters(128)), StatisticsVerdict::accepted },
        { "a value of 258 bytes", withLastValue(twoByteLetters(129)), StatisticsVerdict::valueTooLong },
        { "a long value without the access pair", withoutAccessPair(withLastValue(std::string(300, 'x'))),
          StatisticsVerdict::refused },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(readStatisticsSubmission(c.body).verdict, c.verdict);
    }
}
