/*
 * Parses C-style decimal text by hand, so that too many digits saturate instead of overflowing.
 */
#include "model/DecimalText.h"

#include <limits>

namespace Varnel
{
namespace
{
bool isCSpace(juce::juce_wchar c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
} // namespace

std::int64_t cDecimalValue(const juce::String& text)
{
    auto p = text.getCharPointer();
    while (isCSpace(*p))
        ++p;

    bool negative = false;
    if (*p == '+' || *p == '-')
    {
        negative = (*p == '-');
        ++p;
    }

    constexpr auto limit = std::numeric_limits<std::int64_t>::max();
    std::int64_t magnitude = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
    {
        const auto digit = static_cast<std::int64_t>(*p - '0');
        // magnitude * 10 + digit stays within the limit exactly when magnitude <= (limit - digit)
        // / 10. Past that, magnitude sticks at the maximum, so a long negative text gives -max,
        // not the minimum.
        magnitude = (magnitude > (limit - digit) / 10) ? limit : magnitude * 10 + digit;
    }
    return negative ? -magnitude : magnitude;
}
} // namespace Varnel
