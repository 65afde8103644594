// Version texts: firmware versions from lists, file names and headers, and
// the tool version the server reports.
#include "FuzzInput.h"
#include "FuzzTargets.h"
#include "Rules.h"

#include <model/FirmwareVersion.h>
#include <model/ToolVersion.h>
#include <model/WellFormedText.h>

namespace Varnel::Fuzz
{
namespace
{
// The top two bits of a 16-bit version number give its kind; for example 0x4181 >> 14 is 1, which
// the checks below tie to isBeta, while 2 goes with isAlpha.
constexpr int kindOf(std::uint16_t number)
{
    return number >> 14;
}

void checkSetFromText(const juce::String& text, Rules& rules)
{
    FirmwareVersion version;
    // A refused text must leave every field at its default-constructed value, not half-filled.
    if (!version.setFromText(text))
    {
        rules.expect(version.number == FirmwareVersion::invalidNumber && version.text == FirmwareVersion::invalidText
                         && !version.isBeta && !version.isAlpha,
                     "a refused text changed the version");
        return;
    }

    rules.expect(version.isValid(), "an accepted text gave the invalid version");
    rules.expect(kindOf(version.number) != 3, "an accepted text gave a version of kind 3");
    // Accepted text is stored trimmed and lower-cased, so " 3.1-BETA " must be kept as "3.1-beta".
    rules.expect(version.text == text.trim().toLowerCase(), "an accepted text was not kept trimmed and lower-case");
    // Text and number must round-trip in both directions, so that either can be stored and the
    // other rebuilt from it.
    rules.expect(FirmwareVersion::numberToText(version.number) == version.text,
                 "an accepted version's text is not its number's");
    rules.expect(FirmwareVersion::textToNumber(version.text) == version.number,
                 "an accepted version's text does not read back to its number");
    rules.expect(version.isBeta == (kindOf(version.number) == 1) && version.isAlpha == (kindOf(version.number) == 2),
                 "the pre-release flags do not follow the number");
}

void checkTextToNumber(const juce::String& text, Rules& rules)
{
    const auto number = FirmwareVersion::textToNumber(text);
    // textToNumber may give invalidNumber or a number of kind 0, 1 or 2; setFromNumber must then
    // accept whatever it returned, invalidNumber included.
    rules.expect(number == FirmwareVersion::invalidNumber || kindOf(number) != 3, "a text read as a version of kind 3");
    FirmwareVersion version;
    rules.expect(version.setFromNumber(number), "a number read from text is refused as a number");
}

void checkNumber(std::uint16_t number, Rules& rules)
{
    FirmwareVersion version;
    const bool accepted = version.setFromNumber(number);
    // setFromNumber must accept a number whose top two bits are not both set, plus invalidNumber
    // whatever its kind, and nothing else.
    rules.expect(accepted == (kindOf(number) != 3 || number == FirmwareVersion::invalidNumber),
                 "setFromNumber does not accept exactly kinds 0 to 2 and the invalid number");
    // The text round trip and the copy are checked only for accepted numbers other than
    // invalidNumber.
    if (!accepted || number == FirmwareVersion::invalidNumber)
        return;

    FirmwareVersion fromText;
    rules.expect(fromText.setFromText(version.text) && fromText.number == number,
                 "a number's text does not read back to it");

    const FirmwareVersion copy(version);
    rules.expect(copy.number == number && copy.text == version.text, "a copy differs from its source");
}

// isNewerThan must act as a strict total order on numbers: no version is newer than itself, no
// pair is newer both ways, and any two distinct numbers are ordered.
void checkOrder(std::uint16_t a, std::uint16_t b, Rules& rules)
{
    FirmwareVersion x;
    FirmwareVersion y;
    x.setFromNumber(a);
    y.setFromNumber(b);
    rules.expect(!x.isNewerThan(x), "a version is newer than itself");
    rules.expect(!(x.isNewerThan(y) && y.isNewerThan(x)), "two versions are each newer than the other");
    rules.expect(x.number == y.number || x.isNewerThan(y) || y.isNewerThan(x),
                 "two different versions are not ordered");
}

// compareToolVersions must answer -1, 0 or 1, change sign when its arguments swap, and give 0 for
// a string against itself, the empty string included.
void checkToolVersions(const juce::String& a, const juce::String& b, Rules& rules)
{
    const auto ab = compareToolVersions(a, b);
    rules.expect(ab >= -1 && ab <= 1, "a tool-version comparison gave another value than -1, 0 or 1");
    rules.expect(ab == -compareToolVersions(b, a), "tool-version comparison is not antisymmetric");
    rules.expect(compareToolVersions(a, a) == 0, "a tool version differs from itself");
}
} // namespace

std::string checkVersionTexts(std::span<const std::uint8_t> input)
{
    FuzzInput reader(input);
    // The input splits at its first zero byte into two texts, the same text, zero, text layout the
    // seed writer produces.
    const auto first = reader.takeUntilZero();
    const auto second = reader.remaining();
    auto a = textOf(first);
    auto b = textOf(second);

    Rules rules;
    checkSetFromText(a, rules);
    checkSetFromText(b, rules);

    // Only well-formed text gets further: list items and file names are
    // refused before (see FileNameFuzz.cpp), and a tool-version answer that is
    // no well-formed text counts as no answer.
    if (!isWellFormedText(a))
        a = {};
    if (!isWellFormedText(b))
        b = {};
    checkTextToNumber(a, rules);
    checkTextToNumber(b, rules);

    // A second reader starts again at the input's beginning, so the same bytes also serve as two
    // little-endian 16-bit numbers; the text "3.1" gives numberA 0x2E33.
    FuzzInput numbers(input);
    const auto numberA = numbers.takeLittleEndian16();
    const auto numberB = numbers.takeLittleEndian16();
    checkNumber(numberA, rules);
    checkOrder(numberA, numberB, rules);
    // The numbers read from the cleaned texts are ordered too; a refused or blanked text takes
    // part as invalidNumber.
    checkOrder(FirmwareVersion::textToNumber(a), FirmwareVersion::textToNumber(b), rules);
    // Tool versions are compared after cleaning, so a text that is not well-formed is compared as
    // the empty string.
    checkToolVersions(a, b, rules);
    return rules.verdict();
}
} // namespace Varnel::Fuzz
