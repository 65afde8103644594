/*
 * Tests how locale names split into a language and a region code, and how the current system
 * locale feeds the usage record. The Linux-only tests set locale variables through a guard that
 * puts them back afterwards. One compiles a real locale with localedef into a temporary folder,
 * skipping when the system cannot.
 */
#include "support/FirmwareFixtures.h"

#include <model/SystemLocale.h>
#include <update/UsageStatistics.h>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace Varnel;

TEST(SystemLocale, ReadsCodesFromLocaleNames)
{
    struct Case
    {
        const char* name;
        const char* language;
        const char* region;
        const char* display;
    };
    // Only a two-letter language and a two-letter region are taken; the codeset and modifier after
    // "." or "@" are ignored. A numeric region like 419 and a three-letter language like ast give
    // empty codes. The display form joins the codes with "-", or is the language alone, and is
    // empty without a language.
    const Case cases[] = {
        { "de_AT.UTF-8@euro", "de", "AT", "de-AT" },
        { "en_US.UTF-8", "en", "US", "en-US" },
        { "sr_RS@latin", "sr", "RS", "sr-RS" },
        { "fr", "fr", "", "fr" },
        { "es_419", "es", "", "es" },
        { "ast_ES.UTF-8", "", "ES", "" },
        { "C", "", "", "" },
        { "C.UTF-8", "", "", "" },
        { "POSIX", "", "", "" },
        { "", "", "", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto codes = localeCodesFromName(c.name);
        EXPECT_EQ(codes.languageCode, c.language);
        EXPECT_EQ(codes.regionCode, c.region);
        EXPECT_EQ(displayLanguageFrom(codes), c.display);
    }
}

#if JUCE_LINUX
// glibc's newlocale keeps the LOCPATH search list it builds and never frees
// it; only the test that compiles its own locale sets LOCPATH.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:__argz_add_sep\n";
}

namespace
{
// Sets locale variables for one test and puts the old values back.
class ScopedEnvironment
{
public:
    // Saves the previous value, or its absence, before overwriting. Setting the same name twice
    // therefore still restores the original.
    void set(const char* name, const juce::String& value)
    {
        const char* old = std::getenv(name);
        saved.push_back({ name, old != nullptr ? std::optional<std::string>(old) : std::nullopt });
        ::setenv(name, value.toRawUTF8(), 1);
    }
    ~ScopedEnvironment()
    {
        // Restores in reverse order, so for a name set twice the earliest saved value is applied
        // last.
        for (auto it = saved.rbegin(); it != saved.rend(); ++it)
        {
            if (it->second.has_value())
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

// Compiles a locale into a folder of the test's own; false when the system
// has no locale sources to compile from.
bool compileLocale(const juce::File& folder, const juce::String& name, const juce::String& source)
{
    // Runs localedef with the named source locale and UTF-8, writing the compiled locale into a
    // child of the folder.
    juce::ChildProcess localedef;
    const juce::StringArray command{ "localedef", "-i",    source,
                                     "-f",        "UTF-8", folder.getChildFile(name).getFullPathName() };
    if (!localedef.start(command, juce::ChildProcess::wantStdErr))
        return false;
    // Reading all output waits for the process to finish, so the exit code below is final.
    localedef.readAllProcessOutput();
    // Requires both a zero exit code and the compiled locale on disk.
    return localedef.getExitCode() == 0 && folder.getChildFile(name).exists();
}
} // namespace

TEST(SystemLocale, TheCLocaleGivesNoCodesAndTheRecordItsDefaults)
{
    ScopedEnvironment environment;
    // LC_ALL overrides every other locale variable, so the C locale applies throughout.
    environment.set("LC_ALL", "C");

    const auto locale = currentSystemLocale();
    EXPECT_EQ(locale.regionCode, "");
    EXPECT_EQ(locale.languageCode, "");

    // With no codes from the system, the record falls back to US and en in fields 9 and 10. Field
    // 5 holds the OS type.
    const auto record = makeUsageStatisticsRecord(DeviceType::tocca2, 0x0202, "4.3");
    EXPECT_EQ(record.fields[9].value, "US");
    EXPECT_EQ(record.fields[10].value, "en");
    EXPECT_EQ(record.fields[5].value, "Linux");
}

TEST(SystemLocale, AnInstalledLocaleGivesItsIsoCodes)
{
    Testing::ScopedTempFolder locales;
    // Skips instead of failing where localedef or its sources are missing.
    if (!compileLocale(locales.folder(), "de_AT.UTF-8", "de_AT"))
        GTEST_SKIP() << "localedef or its locale sources are not available";

    ScopedEnvironment environment;
    // LOCPATH points the C library at the temporary folder, where the locale just compiled lives.
    environment.set("LOCPATH", locales.folder().getFullPathName());
    environment.set("LC_ALL", "de_AT.UTF-8");

    const auto locale = currentSystemLocale();
    EXPECT_EQ(locale.regionCode, "AT");
    EXPECT_EQ(locale.languageCode, "de");
    EXPECT_EQ(locale.displayLanguage, "de-AT");
}
#endif
