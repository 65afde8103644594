#pragma once

#include <juce_core/juce_core.h>

// What the firmware server answers, in one place for the two that answer:
// the live server (FirmwareServer) and the static publication for nginx
// (NginxSite). A change here changes both, so they cannot drift.
namespace Varnel::Server::Answers
{
inline constexpr const char* textType = "text/plain; charset=utf-8";
inline constexpr const char* firmwareType = "application/octet-stream";
inline constexpr const char* notFoundBody = "not found\n";

// The list and the latest download, chosen by the query.
inline constexpr const char* listPath = "/";
inline constexpr const char* toolVersionPath = "/versionchecker.php";
inline constexpr const char* statisticsPath = "/stats.php";

// Query parameters. A flag is on only when its value is exactly flagOn.
inline constexpr const char* deviceIdParameter = "deviceid";
inline constexpr const char* betaParameter = "beta";
inline constexpr const char* alphaParameter = "alpha";
inline constexpr const char* downloadLatestParameter = "downloadlatest";
inline constexpr const char* softwareParameter = "software";
inline constexpr const char* flagOn = "1";

// A "deviceid" names a model only as plain decimal digits, at most this many
// (leading zeros included); any other value asks for no model.
inline constexpr int modelCodeDigits = 10;

// The header that has a browser save the latest release under its own name.
inline juce::String attachmentDisposition(const juce::String& fileName)
{
    return "attachment; filename=\"" + fileName + "\"";
}
} // namespace Varnel::Server::Answers
