/*
 * Collects the host's system and application details and combines them with the device model and
 * versions into an ordered list of named fields. That list is sent to the statistics server as
 * POST parameters. makeUsageStatisticsRecord puts the access pair first, then one value for each
 * entry of usageStatisticsFieldNames in the same order, with defaults for a missing region or
 * language. postUsageStatistics reads only a bounded part of the answer and ignores its content.
 */
#include "update/UsageStatistics.h"

#include "BuildSettings.h"
#include "model/FirmwareServerUrls.h"
#include "model/FirmwareVersion.h"
#include "model/ServerRequest.h"
#include "model/SystemLocale.h"

namespace Varnel
{
namespace
{
// The server answers a record with nothing or a few words.
constexpr std::int64_t statisticsAnswerLimit = 64 * 1024;

juce::String operatingSystemFamily()
{
    const auto type = juce::SystemStats::getOperatingSystemType();
    // The OS type is a bit set. Windows is tested before macOS and Linux, and any other type is
    // reported as "Unknown OS".
    if ((type & juce::SystemStats::Windows) != 0)
        return "Windows";
    if ((type & juce::SystemStats::MacOSX) != 0)
        return "macOS";
    if ((type & juce::SystemStats::Linux) != 0)
        return "Linux";
    return "Unknown OS";
}

juce::String orDefault(const juce::String& value, const char* fallback)
{
    return value.isNotEmpty() ? value : juce::String(fallback);
}

// Turns a numeric firmware version into its text form through FirmwareVersion.
juce::String versionTextOf(std::uint16_t number)
{
    FirmwareVersion version;
    version.setFromNumber(number);
    return version.text;
}
} // namespace

UsageStatisticsHost currentUsageStatisticsHost()
{
    const auto locale = currentSystemLocale();
    UsageStatisticsHost host;
    host.osType = operatingSystemFamily();
    host.osVersion = juce::SystemStats::getOperatingSystemName();
    host.appName = BuildSettings::applicationName;
    host.appVersion = BuildSettings::applicationVersion;
    host.userRegion = locale.regionCode;
    host.userLanguage = locale.languageCode;
    host.displayLanguage = locale.displayLanguage;
    return host;
}

UsageStatisticsRecord makeUsageStatisticsRecord(DeviceType deviceModel, std::uint16_t versionBefore,
                                                const juce::String& targetVersionText, const UsageStatisticsHost& host)
{
    const auto model = normalisedDeviceType(deviceModel);
    // An empty language becomes "en", and that result is also used for an empty display language.
    const auto language = orDefault(host.userLanguage, "en");
    // The order of this array must match usageStatisticsFieldNames entry for entry. An empty
    // region becomes "US".
    const juce::String values[] = { juce::String(deviceTypeCode(model)),
                                    deviceTypeName(model),
                                    versionTextOf(versionBefore),
                                    targetVersionText,
                                    host.osType,
                                    host.osVersion,
                                    host.appName,
                                    host.appVersion,
                                    orDefault(host.userRegion, "US"),
                                    language,
                                    host.displayLanguage.isNotEmpty() ? host.displayLanguage : language };
    // The static_assert checks only the count, not that the order matches the names.
    static_assert(std::size(values) == usageStatisticsFieldNames.size());

    UsageStatisticsRecord record;
    // The access pair is added first, ahead of and apart from the named fields.
    record.fields.add({ BuildSettings::statsAccessName, BuildSettings::statsAccessValue });
    for (std::size_t i = 0; i < usageStatisticsFieldNames.size(); ++i)
        record.fields.add({ usageStatisticsFieldNames[i], values[i] });
    return record;
}

juce::URL usageStatisticsRequest(const juce::String& serverBase, const UsageStatisticsRecord& record)
{
    juce::URL url(usageStatisticsUrl(serverBase));
    // withParameter returns a new URL, so each result is assigned back before the next field is
    // added.
    for (const auto& field : record.fields)
        url = url.withParameter(field.name, field.value);
    return url;
}

void postUsageStatistics(const ServerEndpoints& endpoints, const UsageStatisticsRecord& record)
{
    // inPostData puts the record's parameters in the request body instead of the query string. A
    // null stream, meaning no connection, is simply skipped.
    const auto stream = openServerRequest(usageStatisticsRequest(endpoints.firmwareServerBase, record),
                                          juce::URL::ParameterHandling::inPostData);
    // The answer is read so that the server sees the whole exchange, but not
    // without end: a successful update must not wait on it.
    if (stream != nullptr)
        discardBody(*stream, statisticsAnswerLimit);
}
} // namespace Varnel
