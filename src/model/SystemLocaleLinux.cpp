// The user's locale on Linux. JUCE reports glibc's English names there
// ("United States", "American English") or nothing under the C locale, so the
// codes are read from glibc's locale data instead: the locale is opened
// without changing the process's own (which other threads may be using).
#include "model/SystemLocale.h"

#include <langinfo.h>
#include <locale.h>

namespace Varnel
{
namespace
{
// The user's choice for the categories in the mask, opened as a locale of its
// own; empty answers when the named locale is not installed.
class UserLocale
{
public:
    explicit UserLocale(int categoryMask)
        : handle(::newlocale(categoryMask, "", static_cast<locale_t>(nullptr)))
    {
    }
    ~UserLocale()
    {
        if (handle != static_cast<locale_t>(nullptr))
            ::freelocale(handle);
    }
    UserLocale(const UserLocale&) = delete;
    UserLocale& operator=(const UserLocale&) = delete;

    juce::String item(nl_item key) const
    {
        if (handle == static_cast<locale_t>(nullptr))
            return {};
        return juce::String::fromUTF8(::nl_langinfo_l(key, handle));
    }

private:
    locale_t handle;
};

juce::String firstNonEmpty(std::initializer_list<juce::String> candidates)
{
    for (const auto& candidate : candidates)
        if (candidate.isNotEmpty())
            return candidate;
    return {};
}
} // namespace

SystemLocale currentSystemLocale()
{
    const UserLocale messages(LC_MESSAGES_MASK);
    const UserLocale address(LC_ADDRESS_MASK);

    const auto messageCodes = localeCodesFromName(messages.item(_NL_LOCALE_NAME(LC_MESSAGES)));
    const auto addressCodes = localeCodesFromName(address.item(_NL_LOCALE_NAME(LC_ADDRESS)));
    // glibc keeps the ISO code of a locale's country with its address data;
    // the locale names are the fallback.
    const auto country = address.item(_NL_ADDRESS_COUNTRY_AB2).toUpperCase();

    SystemLocale locale;
    locale.regionCode = firstNonEmpty(
        { isTwoLetterCode(country) ? country : juce::String(), addressCodes.regionCode, messageCodes.regionCode });
    locale.languageCode = firstNonEmpty({ messageCodes.languageCode, addressCodes.languageCode });
    locale.displayLanguage = displayLanguageFrom(messageCodes);
    return locale;
}
} // namespace Varnel
