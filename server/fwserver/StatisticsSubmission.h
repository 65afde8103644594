#pragma once

#include "fwserver/StatisticsStore.h"

#include <string_view>

namespace Varnel::Server
{
enum class StatisticsVerdict
{
    accepted,     // the access pair first, then the eleven fields in order
    refused,      // no access pair, a wrong one, or not in first place
    malformed,    // the right access pair, but the fields are not the expected ones
    valueTooLong, // the expected fields, but a value is longer than statisticsValueLimit
};

// The longest value stored, in bytes of UTF-8 after decoding: far above
// anything the tool sends, and a longer record is refused whole rather than
// stored cut.
inline constexpr std::size_t statisticsValueLimit = 256;

struct StatisticsSubmission
{
    StatisticsVerdict verdict = StatisticsVerdict::refused;
    StatisticsValues values; // filled when accepted
};

// One name=value pair of a form-encoded body, decoded.
struct DecodedField
{
    juce::String name;
    juce::String value;
};

// Splits a form-encoded body at every "&" and each pair at its first "=",
// decoding "+" and %XX escapes; the order is kept.
std::vector<DecodedField> decodeFormBody(std::string_view body);

// Checks a usage record against the build's access pair, comparing in
// constant time so the answer tells nothing about how much of a guess was
// right.
StatisticsSubmission readStatisticsSubmission(std::string_view body);

bool equalInConstantTime(std::string_view candidate, std::string_view expected);
} // namespace Varnel::Server
