/*
 * Tests comparing dotted tool versions and asking the server for the latest one. The sign of
 * compareToolVersions orders two versions. checkForNewerToolVersion returns the server's text only
 * when it ranks above the running version, and otherwise an empty string, including when no server
 * answers.
 */
#include "support/ServerFixtures.h"

#include <model/ToolVersion.h>

#include <gtest/gtest.h>

using namespace Varnel;
using namespace Varnel::Testing;

TEST(ToolVersion, ComparesDottedVersionsPartByPart)
{
    struct Case
    {
        const char* latest;
        bool newer;
    };
    const Case cases[] = {
        { "1.7.1", true },  { "1.10", true }, { "1.7.0.1", true },     { "2", true },
        { "1.7.0", false }, { "1.7", false }, { "1.7.0-beta", false }, { "1.6.9", false },
        { "abc", false },   { "", false },    { "1.8.0\n", true },     { " 1.7.0", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.latest);
        EXPECT_EQ(compareToolVersions("1.7.0", c.latest) < 0, c.newer);
    }
}

TEST(ToolVersion, ComparisonIsAnOrder)
{
    EXPECT_EQ(compareToolVersions("1.7.0", "1.7"), 0);
    EXPECT_EQ(compareToolVersions("1.10", "1.9"), 1);
    EXPECT_EQ(compareToolVersions("1.9", "1.10"), -1);
    EXPECT_EQ(compareToolVersions("", "0.0.0"), 0);
    // "2.-1" ranks below "2", so a negative part is compared rather than refused.
    EXPECT_EQ(compareToolVersions("2.-1", "2"), -1);
}

TEST(ToolVersion, AsksTheServerAndKeepsItsTextUnchanged)
{
    Server::ServerOptions options;
    options.toolVersion = "1.8.0\n";
    LocalFirmwareServer local(options);

    // The server's text comes back untrimmed, newline included, both from the fetch and from the
    // check.
    EXPECT_EQ(fetchLatestToolVersion(local.base()), "1.8.0\n");
    EXPECT_EQ(checkForNewerToolVersion(local.base(), "1.7.0"), "1.8.0\n");
    EXPECT_EQ(checkForNewerToolVersion(local.base(), "1.8.0"), "");

    const auto requests = local.server().requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].target, "/versionchecker.php?software=1");
}

TEST(ToolVersion, NoServerMeansNoNewerVersion)
{
    EXPECT_EQ(checkForNewerToolVersion(unreachableServerBase(), "1.7.0"), "");
}
