#pragma once

#include <juce_core/juce_core.h>

namespace Varnel
{
// The user's locale as the usage statistics report it. Each part is empty when
// the system gives none; callers choose their own defaults.
struct SystemLocale
{
    juce::String regionCode;      // ISO 3166 two-letter country code, upper case ("US")
    juce::String languageCode;    // ISO 639 two-letter language code, lower case ("en")
    juce::String displayLanguage; // the language of the user interface ("en-US")
};

// Asks the operating system; each platform has its own implementation.
SystemLocale currentSystemLocale();

// The codes in a POSIX locale name of the form language[_territory][.codeset]
// [@modifier]: "de_AT.UTF-8@euro" gives language "de" and region "AT". Parts
// that are not two letters are left empty, so "C", "POSIX" and "C.UTF-8"
// give nothing.
struct LocaleNameCodes
{
    juce::String languageCode;
    juce::String regionCode;
};

LocaleNameCodes localeCodesFromName(const juce::String& localeName);

// True for exactly two ASCII letters.
bool isTwoLetterCode(const juce::String& text);

// "language-REGION", or the language alone, or empty without a language.
juce::String displayLanguageFrom(const LocaleNameCodes& codes);
} // namespace Varnel
