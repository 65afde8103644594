/*
 * Reads a form-encoded usage record. decodeFormBody splits and decodes the pairs, and
 * readStatisticsSubmission checks the first pair against the build's access pair before matching
 * the rest against the usage field names in order. The verdict moves from refused to malformed
 * once the access pair matches, then to accepted or valueTooLong.
 */
#include "fwserver/StatisticsSubmission.h"

#include "BuildSettings.h"
#include <update/UsageStatistics.h>

#include <algorithm>

namespace Varnel::Server
{
namespace
{
juce::String decodeFormText(std::string_view text)
{
    return juce::URL::removeEscapeChars(juce::String::fromUTF8(text.data(), static_cast<int>(text.size())));
}

bool isAccessPair(const DecodedField& field)
{
    // Both halves are always compared, whatever the first one gave.
    const bool nameMatches = equalInConstantTime(field.name.toStdString(), BuildSettings::statsAccessName);
    const bool valueMatches = equalInConstantTime(field.value.toStdString(), BuildSettings::statsAccessValue);
    // Bitwise & instead of && keeps both comparisons running.
    return nameMatches & valueMatches;
}
} // namespace

bool equalInConstantTime(std::string_view candidate, std::string_view expected)
{
    // A length difference marks a mismatch, but the loop still covers all of expected and reads 0
    // past the candidate's end, so the time depends only on the expected length; "ab" against
    // "abc" gives 1.
    unsigned difference = candidate.size() == expected.size() ? 0u : 1u;
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        const auto c = i < candidate.size() ? static_cast<unsigned char>(candidate[i]) : 0u;
        difference |= c ^ static_cast<unsigned char>(expected[i]);
    }
    return difference == 0;
}

std::vector<DecodedField> decodeFormBody(std::string_view body)
{
    std::vector<DecodedField> fields;
    if (body.empty())
        return fields;

    for (std::size_t start = 0;;)
    {
        // min turns npos into body.size() for the last pair. Example: "a&b=c" yields {a,""} and
        // {b,c}; "a=1&" yields {a,1} and then an empty pair.
        const auto end = std::min(body.find('&', start), body.size());
        const auto pair = body.substr(start, end - start);
        const auto equals = pair.find('=');
        if (equals == std::string_view::npos)
            fields.push_back({ decodeFormText(pair), {} });
        else
            fields.push_back({ decodeFormText(pair.substr(0, equals)), decodeFormText(pair.substr(equals + 1)) });
        if (end == body.size())
            break;
        start = end + 1;
    }
    return fields;
}

StatisticsSubmission readStatisticsSubmission(std::string_view body)
{
    StatisticsSubmission submission;
    const auto fields = decodeFormBody(body);
    if (fields.empty() || !isAccessPair(fields.front()))
        return submission;

    submission.verdict = StatisticsVerdict::malformed;
    // Exactly the access pair plus one field per name, with no extra or missing pair.
    if (fields.size() != usageStatisticsFieldNames.size() + 1)
        return submission;

    for (std::size_t i = 0; i < usageStatisticsFieldNames.size(); ++i)
    {
        const auto& field = fields[i + 1];
        // Names are compared exactly after decoding, case included.
        if (field.name != usageStatisticsFieldNames[i])
            return submission;
        submission.values[i] = field.value;
    }
    // The values are already filled even when the verdict becomes valueTooLong.
    const auto tooLong = [](const juce::String& value) { return value.getNumBytesAsUTF8() > statisticsValueLimit; };
    submission.verdict = std::any_of(submission.values.begin(), submission.values.end(), tooLong)
                             ? StatisticsVerdict::valueTooLong
                             : StatisticsVerdict::accepted;
    return submission;
}
} // namespace Varnel::Server
