/*
 * Turns POSIX locale names into two-letter language and region codes and joins them into a
 * "language-REGION" tag. Each part is cut out by plain text splitting, kept only when it is
 * exactly two ASCII letters, then case-normalised.
 */
#include "model/SystemLocale.h"

namespace Varnel
{
bool isTwoLetterCode(const juce::String& text)
{
    return text.length() == 2 && text.containsOnly("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
}

namespace
{
juce::String twoLetterCodeOrEmpty(const juce::String& text)
{
    return isTwoLetterCode(text) ? text : juce::String();
}
} // namespace

LocaleNameCodes localeCodesFromName(const juce::String& localeName)
{
    // Modifier, then codeset, are dropped first, so "sr_RS@latin" leaves "sr_RS"; a name without
    // "_" is all language with an empty territory, so "fr" gives "fr" and no region.
    const auto withoutModifier = localeName.upToFirstOccurrenceOf("@", false, false);
    const auto withoutCodeset = withoutModifier.upToFirstOccurrenceOf(".", false, false);
    const auto language = withoutCodeset.upToFirstOccurrenceOf("_", false, false);
    const auto territory = withoutCodeset.fromFirstOccurrenceOf("_", false, false);

    LocaleNameCodes codes;
    codes.languageCode = twoLetterCodeOrEmpty(language).toLowerCase();
    codes.regionCode = twoLetterCodeOrEmpty(territory).toUpperCase();
    return codes;
}

juce::String displayLanguageFrom(const LocaleNameCodes& codes)
{
    if (codes.languageCode.isEmpty())
        return {};
    if (codes.regionCode.isEmpty())
        return codes.languageCode;
    return codes.languageCode + "-" + codes.regionCode;
}
} // namespace Varnel
