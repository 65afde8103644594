#pragma once

#include "model/DeviceType.h"
#include "model/ServerEndpoints.h"

#include <array>
#include <cstdint>

namespace Varnel
{
// One name=value pair of a form-encoded body.
struct FormField
{
    juce::String name;
    juce::String value;
};

// What the record says about the computer and the tool.
struct UsageStatisticsHost
{
    juce::String osType;
    juce::String osVersion;
    juce::String appName;
    juce::String appVersion;
    juce::String userRegion;
    juce::String userLanguage;
    juce::String displayLanguage;
};

// The system this process runs on, and this build's name and version.
UsageStatisticsHost currentUsageStatisticsHost();

// The names of the fields that follow the access pair, in the order sent.
inline constexpr std::array<const char*, 11> usageStatisticsFieldNames = {
    "device_id", "device_name", "fw_version_from", "fw_version_to", "os_type",         "os_version",
    "app_name",  "app_version", "user_region",     "user_language", "display_language"
};

// The usage record of one firmware update: the access pair first, then the
// eleven fields above. It carries the access pair, so it is never logged,
// printed or shown.
struct UsageStatisticsRecord
{
    juce::Array<FormField> fields;
};

// Builds the record without touching the network. versionBefore is the
// device's version number before the update; targetVersionText is sent
// unchanged. An empty region or language becomes "US" or "en".
UsageStatisticsRecord makeUsageStatisticsRecord(DeviceType deviceModel, std::uint16_t versionBefore,
                                                const juce::String& targetVersionText,
                                                const UsageStatisticsHost& host = currentUsageStatisticsHost());

// The POST request of the record: its fields, in order, become the
// form-encoded body.
juce::URL usageStatisticsRequest(const juce::String& serverBase, const UsageStatisticsRecord& record);

// Posts the record and discards the answer. Nothing about the outcome reaches
// the caller: a statistics failure must never disturb an update.
void postUsageStatistics(const ServerEndpoints& endpoints, const UsageStatisticsRecord& record);
} // namespace Varnel
