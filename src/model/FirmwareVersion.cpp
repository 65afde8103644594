/*
 * Converts firmware versions between the packed number and text of the form "major.minor",
 * optionally followed by "-beta" or "-alpha", and orders them. Every setter runs a round trip so
 * the number, text and flags stay in step. A number is accepted only if its text parses back to
 * it, and a text only if it equals its number's text. Copies are rebuilt from the source's number.
 */
#include "model/FirmwareVersion.h"

#include "model/DecimalText.h"
#include "model/WellFormedText.h"

namespace Varnel
{
namespace
{
// Seven-bit mask shared by the major and minor parts, so each ranges from 0 to 127.
constexpr int minorBits = 0x7F;
constexpr int majorShift = 7;
constexpr int kindShift = 14;
constexpr int kindBeta = 1;
constexpr int kindAlpha = 2;

bool fitsVersionPart(std::int64_t value)
{
    // Negative values count as too large, as they would when taken unsigned.
    return value >= 0 && value <= minorBits;
}
} // namespace

FirmwareVersion::FirmwareVersion(const FirmwareVersion& other)
{
    setFromNumber(other.number);
}

FirmwareVersion& FirmwareVersion::operator=(const FirmwareVersion& other)
{
    if (this == &other)
        return *this;

    // Resetting first means a source number that setFromNumber refuses, such as kind 3, leaves
    // this record invalid instead of keeping its old values.
    assign(invalidNumber, invalidText);
    setFromNumber(other.number);
    return *this;
}

juce::String FirmwareVersion::numberToText(std::uint16_t number)
{
    if (number == invalidNumber)
        return invalidText;

    // Example: 0x4185 gives major (0x4185 >> 7) & 0x7F = 3, minor 5 and kind 1, so the text is
    // "3.5-beta".
    const int major = (number >> majorShift) & minorBits;
    const int minor = number & minorBits;
    const int kind = number >> kindShift;

    juce::String text;
    text << major << "." << minor;
    // Kind 3 gets no suffix, so its text parses back as a release; this mismatch is why
    // setFromNumber refuses it.
    if (kind == kindBeta)
        text << "-beta";
    else if (kind == kindAlpha)
        text << "-alpha";
    return text;
}

std::uint16_t FirmwareVersion::textToNumber(const juce::String& text)
{
    const int dot = text.indexOfChar('.');
    if (dot < 0)
        return invalidNumber;

    const auto major = cDecimalValue(text.substring(0, dot));
    const auto rest = text.substring(dot + 1);

    int kind = 0;
    auto minorText = rest;
    // Any hyphen cuts the minor there, and "beta" or "alpha" is searched anywhere in the rest;
    // setFromText rejects such lenient forms because they are not canonical.
    if (const int hyphen = rest.indexOfChar('-'); hyphen >= 0)
    {
        if (rest.contains("beta"))
            kind = kindBeta;
        else if (rest.contains("alpha"))
            kind = kindAlpha;
        minorText = rest.substring(0, hyphen);
    }

    const auto minor = cDecimalValue(minorText);
    if (!fitsVersionPart(major) || !fitsVersionPart(minor))
        return invalidNumber;

    return static_cast<std::uint16_t>((kind << kindShift) | (major << majorShift) | minor);
}

void FirmwareVersion::assign(std::uint16_t newNumber, const juce::String& newText)
{
    number = newNumber;
    text = newText;
    isBeta = newText.contains("-beta");
    isAlpha = newText.contains("-alpha");
}

bool FirmwareVersion::setFromNumber(std::uint16_t newNumber)
{
    const auto newText = numberToText(newNumber);
    // Round trip: a number whose text parses to a different number is refused.
    if (textToNumber(newText) != newNumber)
        return false;

    assign(newNumber, newText);
    return true;
}

bool FirmwareVersion::setFromText(const juce::String& newText)
{
    if (!isWellFormedText(newText))
        return false;

    const auto canonical = newText.trim().toLowerCase();
    if (!canonical.containsChar('.'))
        return false;

    const auto newNumber = textToNumber(canonical);
    // Example: " 1.2-BETA " becomes "1.2-beta" and passes, while "01.2" parses to the number for
    // "1.2", whose text differs, so it is refused.
    if (numberToText(newNumber) != canonical)
        return false;

    assign(newNumber, canonical);
    return true;
}

bool FirmwareVersion::isNewerThan(const FirmwareVersion& other) const
{
    // Equal numbers are newer in neither direction, which keeps the order strict.
    if (number == other.number)
        return false;

    const int majorA = (number >> majorShift) & minorBits;
    const int majorB = (other.number >> majorShift) & minorBits;
    if (majorA != majorB)
        return majorA > majorB;

    const int minorA = number & minorBits;
    const int minorB = other.number & minorBits;
    if (minorA != minorB)
        return minorA > minorB;

    // A lower kind is newer: 1.2 beats 1.2-beta, which beats 1.2-alpha.
    return (number >> kindShift) < (other.number >> kindShift);
}
} // namespace Varnel
