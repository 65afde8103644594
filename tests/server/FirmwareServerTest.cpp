// The reference server over loopback, asked with a plain HTTP client.
#include "support/ServerFixtures.h"

#include <BuildSettings.h>
#include <update/UsageStatistics.h>

#include <gtest/gtest.h>
#include <httplib.h>

using namespace Varnel;
using namespace Varnel::Testing;

namespace
{
// gtest makes a new fixture per test, so each test gets its own server with four tocca2 versions
// and one pendulo; the returned bytes are kept to compare with what is served.
class FirmwareServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An ASSERT in SetUp ends the test before any publish runs against a stopped server.
        ASSERT_TRUE(local.isRunning());
        release30 = local.publish(DeviceType::tocca2, "3.0");
        release31 = local.publish(DeviceType::tocca2, "3.1");
        beta = local.publish(DeviceType::tocca2, "3.2-beta");
        alpha = local.publish(DeviceType::tocca2, "3.3-alpha");
        pendulo = local.publish(DeviceType::pendulo, "1.0");
    }

    // A fresh client per request on loopback; the result is false when no response arrived, which
    // the tests assert before reading it.
    httplib::Result get(const std::string& target)
    {
        httplib::Client client("127.0.0.1", local.server().port());
        return client.Get(target.c_str());
    }

    httplib::Result post(const std::string& target, const std::string& body)
    {
        httplib::Client client("127.0.0.1", local.server().port());
        return client.Post(target.c_str(), body, "application/x-www-form-urlencoded");
    }

    // One list entry, "version:digest"; entries follow "FWLIST:" joined by ';'.
    static juce::String item(const juce::String& version, const juce::MemoryBlock& image)
    {
        return version + ":" + sha256HexOf(image);
    }

    // Copies the block into a string so it can be compared with the response body byte for byte.
    static std::string bytes(const juce::MemoryBlock& image)
    {
        return std::string(static_cast<const char*>(image.getData()), image.getSize());
    }

    LocalFirmwareServer local;
    juce::MemoryBlock release30, release31, beta, alpha, pendulo;
};

// The query part of the URL the tool builds, after '?', is the same form body the tool posts.
std::string recordBody(const UsageStatisticsRecord& record)
{
    return usageStatisticsRequest("http://127.0.0.1/", record)
        .toString(true)
        .fromFirstOccurrenceOf("?", false, false)
        .toStdString();
}

UsageStatisticsRecord sampleRecord()
{
    const UsageStatisticsHost host{ "Linux", "Linux", "Varnel Firmware Update", "1.7.0", "US", "en", "en-US" };
    return makeUsageStatisticsRecord(DeviceType::pendulo, 0x0181, "3.2", host);
}
} // namespace

// deviceid 16 lists tocca2 and 1 lists pendulo; each pre-release flag counts only with the value
// 1, so "yes" and "0" leave the releases alone.
TEST_F(FirmwareServerTest, ListsReleasesAndOnRequestPreReleases)
{
    const auto releases = "FWLIST:" + item("3.1", release31) + ";" + item("3.0", release30);
    const auto withBeta =
        "FWLIST:" + item("3.2-beta", beta) + ";" + item("3.1", release31) + ";" + item("3.0", release30);
    const auto withAlpha =
        "FWLIST:" + item("3.3-alpha", alpha) + ";" + item("3.1", release31) + ";" + item("3.0", release30);
    const auto withBoth = "FWLIST:" + item("3.3-alpha", alpha) + ";" + item("3.2-beta", beta) + ";"
                          + item("3.1", release31) + ";" + item("3.0", release30);
    const std::pair<const char*, juce::String> cases[] = {
        { "/?deviceid=16", releases },
        { "/?deviceid=16&beta=1", withBeta },
        { "/?deviceid=16&alpha=1", withAlpha },
        { "/?deviceid=16&beta=1&alpha=1", withBoth },
        { "/?deviceid=16&beta=yes&alpha=0", releases },
        { "/?deviceid=1&beta=1&alpha=1", "FWLIST:" + item("1.0", pendulo) },
    };
    for (const auto& [target, expected] : cases)
    {
        SCOPED_TRACE(target);
        const auto result = get(target);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 200);
        EXPECT_EQ(result->body, expected.toStdString());
    }
}

// Each file must come back whole, with a Content-Length equal to its size.
TEST_F(FirmwareServerTest, ServesEachFileOnlyAtItsOwnPath)
{
    const std::pair<const char*, const juce::MemoryBlock*> served[] = {
        { "/firmware-tocca2-3.1.fw", &release31 },      { "/firmware-tocca2-3.0.fw", &release30 },
        { "/beta/firmware-tocca2-3.2-beta.fw", &beta }, { "/alpha/firmware-tocca2-3.3-alpha.fw", &alpha },
        { "/firmware-pendulo-1.0.fw", &pendulo },
    };
    for (const auto& [target, image] : served)
    {
        SCOPED_TRACE(target);
        const auto result = get(target);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 200);
        EXPECT_EQ(result->get_header_value("Content-Length"), std::to_string(image->getSize()));
        EXPECT_TRUE(result->body == bytes(*image));
    }

    // The stored file itself, by its path on disk, is not served either.
    const auto storedFile =
        local.repositoryFolder().getChildFile("tocca2-3.1-" + sha256HexOf(release31) + ".fw").getFullPathName();
    ASSERT_TRUE(juce::File(storedFile).existsAsFile());
    // Wrong folder, model or case, a trailing slash, dot segments plain or percent-encoded, the
    // absolute disk path and other script names all give 404.
    const std::vector<std::string> elsewhere = {
        "/firmware-tocca2-3.2-beta.fw", "/alpha/firmware-tocca2-3.2-beta.fw",
        "/beta/firmware-tocca2-3.1.fw", "/firmware-tocca2-3.3-alpha.fw",
        "/firmware-pendulo-3.1.fw",     "/FIRMWARE-tocca2-3.1.fw",
        "/firmware-tocca2-3.1.fw/",     "/beta/../firmware-tocca2-3.1.fw",
        "/%2e%2e/%2e%2e/etc/passwd",    "/../../etc/passwd",
        storedFile.toStdString(),       "/stats.php",
        "/versionchecker.php",          "/index.html",
    };
    for (const auto& target : elsewhere)
    {
        SCOPED_TRACE(target);
        const auto result = get(target);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 404);
    }
}

// downloadlatest returns the newest release with a Content-Disposition naming its stored file; a
// device ID with no releases gives 404.
TEST_F(FirmwareServerTest, LatestReleaseComesWithItsFileName)
{
    const auto result = get("/?deviceid=16&downloadlatest=1");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_TRUE(result->body == bytes(release31));
    EXPECT_EQ(result->get_header_value("Content-Disposition"),
              "attachment; filename=\"tocca2-3.1-" + sha256HexOf(release31).toStdString() + ".fw\"");

    const auto none = get("/?deviceid=0&downloadlatest=1");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->status, 404);
}

// A device ID that cannot be read or matches no model still answers 200 with an empty list, while
// a request with no deviceid, a latest download with a bad ID, or a version check without
// software=1 gives 404.
TEST_F(FirmwareServerTest, BadQueryValuesGiveAnEmptyListOrNotFound)
{
    for (const auto* target :
         { "/?deviceid=abc", "/?deviceid=5", "/?deviceid=0", "/?deviceid=-16", "/?deviceid=16abc", "/?deviceid=+16",
           "/?deviceid=", "/?deviceid=99999999999999999999999", "/?deviceid=%00" })
    {
        SCOPED_TRACE(target);
        const auto result = get(target);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 200);
        EXPECT_EQ(result->body, "FWLIST:");
    }
    for (const auto* target : { "/", "/?device=16", "/?deviceid=abc&downloadlatest=1", "/versionchecker.php?software=2",
                                "/versionchecker.php" })
    {
        SCOPED_TRACE(target);
        const auto result = get(target);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 404);
    }
}

// The version answer starts as the build's application version and can be changed while the server
// runs.
TEST_F(FirmwareServerTest, ReportsTheToolVersion)
{
    const auto result = get("/versionchecker.php?software=1");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->body, BuildSettings::applicationVersion);

    local.server().setToolVersion("1.9.2");
    EXPECT_EQ(get("/versionchecker.php?software=1")->body, "1.9.2");
}

// The first field of the body is the access pair, and fields is everything after it.
TEST_F(FirmwareServerTest, StoresOnlyRecordsWithTheAccessPair)
{
    const auto body = recordBody(sampleRecord());
    const auto fields = body.substr(body.find('&') + 1);

    // Each bad post is refused by status: another pair gives 403, the pair with one field gives
    // 400, an oversized body gives 413, and another path gives 404; none of them may leave a row
    // behind.
    const auto refused = post("/stats.php", "wrong=pair&" + fields);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
    const auto malformed = post("/stats.php", body.substr(0, body.find('&')) + "&device_id=1");
    ASSERT_TRUE(malformed);
    EXPECT_EQ(malformed->status, 400);
    // The padding would also be an extra field, so the 413 shows the size check comes before the
    // field check.
    const auto tooLarge = post("/stats.php", body + "&padding=" + std::string(70000, 'x'));
    ASSERT_TRUE(tooLarge);
    EXPECT_EQ(tooLarge->status, 413);
    const auto elsewhere = post("/other.php", body);
    ASSERT_TRUE(elsewhere);
    EXPECT_EQ(elsewhere->status, 404);
    EXPECT_TRUE(local.server().statisticsRows().empty());

    const auto accepted = post("/stats.php", body);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->status, 200);
    const auto rows = local.server().statisticsRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].values[0], "1");
    EXPECT_EQ(rows[0].values[2], "3.1");
    EXPECT_EQ(rows[0].values[3], "3.2");
}

// The first server is destroyed at the end of the inner scope before the second opens the same
// database file, so the row must come from the file.
TEST(FirmwareServerStatistics, AStatisticsFileKeepsItsRecords)
{
    ScopedTempFolder folder;
    Server::ServerOptions options;
    options.statisticsDatabase = folder.file("stats.sqlite");
    const auto body = recordBody(sampleRecord());
    {
        LocalFirmwareServer first(options);
        httplib::Client client("127.0.0.1", first.server().port());
        const auto result = client.Post("/stats.php", body, "application/x-www-form-urlencoded");
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 200);
    }
    LocalFirmwareServer second(options);
    const auto rows = second.server().statisticsRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].values[1], "Pendulo");
}

// The database lies in a folder that does not exist, so start fails and fills in the error.
TEST(FirmwareServerStatistics, AnUnusableStatisticsFileStopsTheStart)
{
    ScopedTempFolder folder;
    Server::ServerOptions options;
    options.statisticsDatabase = folder.file("missing-folder").getChildFile("stats.sqlite");
    Server::FirmwareServer server(options);
    juce::String error;
    EXPECT_FALSE(server.start(error));
    EXPECT_TRUE(error.contains("cannot open statistics database")) << error;
}
