/*
 * Checks the address builders against one base: list, firmware file, latest download, tool version
 * and statistics. It also checks the fixed request options and that the built-in server and
 * website bases have the form the builders expect.
 */
#include "support/FirmwareFixtures.h"

#include <model/FirmwareServerUrls.h>
#include <model/ServerEndpoints.h>
#include <model/ServerRequest.h>

#include <gtest/gtest.h>

using namespace Varnel;

namespace
{
// Ends in "/", so the builders append paths and queries to it directly.
const juce::String base = "https://firmware.example/";

FirmwareListEntry listed(const juce::String& version)
{
    return Testing::entryFor({}, version);
}
} // namespace

TEST(FirmwareServerUrls, BuildsEveryAddressFromTheBase)
{
    EXPECT_EQ(firmwareListUrl(base, DeviceType::tocca2), base + "?deviceid=16");
    EXPECT_EQ(firmwareListUrl(base, DeviceType::invalid), base + "?deviceid=0");
    // Release files sit at the base, while beta and alpha files go in a folder named after their
    // suffix.
    EXPECT_EQ(firmwareFileUrl(base, DeviceType::tocca2, listed("3.1")), base + "firmware-tocca2-3.1.fw");
    EXPECT_EQ(firmwareFileUrl(base, DeviceType::pendulo, listed("3.2-beta")),
              base + "beta/firmware-pendulo-3.2-beta.fw");
    EXPECT_EQ(firmwareFileUrl(base, DeviceType::pendulo, listed("2.0-alpha")),
              base + "alpha/firmware-pendulo-2.0-alpha.fw");
    EXPECT_EQ(downloadLatestUrl(base, DeviceType::pendulo), base + "?deviceid=1&downloadlatest=1");
    EXPECT_EQ(toolVersionUrl(base), base + "versionchecker.php?software=1");
    EXPECT_EQ(usageStatisticsUrl(base), base + "stats.php");
}

TEST(FirmwareServerUrls, RequestsUseTheFixedOptions)
{
    // The caller chooses only where parameters go; every other option is fixed.
    const auto options = serverRequestOptions(juce::URL::ParameterHandling::inPostData);
    EXPECT_EQ(options.getParameterHandling(), juce::URL::ParameterHandling::inPostData);
    EXPECT_EQ(options.getConnectionTimeoutMs(), 5000);
    // Redirects are followed by the request itself, at most serverRedirectLimit.
    EXPECT_EQ(options.getNumRedirectsToFollow(), 0);
    EXPECT_EQ(serverRedirectLimit, 5);
    EXPECT_TRUE(options.getExtraHeaders().isEmpty());
}

TEST(ServerEndpoints, BuiltInBasesAndWebPages)
{
    const auto endpoints = defaultServerEndpoints();
    // Both built-in bases must be https and end in "/", matching what the builders assume.
    for (const auto& address : { endpoints.firmwareServerBase, endpoints.websiteBase })
    {
        EXPECT_TRUE(address.startsWith("https://")) << address;
        EXPECT_TRUE(address.endsWith("/")) << address;
    }

    // Web pages are built from websiteBase alone; the firmware base plays no part.
    const ServerEndpoints site{ base, "https://www.example/" };
    EXPECT_EQ(supportPageUrl(site), "https://www.example/support");
    EXPECT_EQ(changelogPageUrl(site), "https://www.example/pages/tocca-firmware-changelog");
    EXPECT_EQ(bootloaderInstructionsPageUrl(site), "https://www.example/pages/upgrade-the-pendulo-bootloader");
}
