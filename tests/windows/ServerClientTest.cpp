// The firmware server's clients as a Windows program: every request goes
// through Windows' own HTTP client (WinINet) to the Linux reference server
// that server_client_cases.py runs on 127.0.0.1, serving a repository it
// filled with varnel-fwtool.exe, and to a server beside it that misbehaves
// on purpose (hostile_http_server.py), whose first path segment says how.
// A server that accepts and never answers is left out: Wine's WinINet does
// not apply the receive time-out JUCE sets, so the request would never end
// (docs/windows.md).
#include "model/FirmwareCatalogue.h"
#include "model/FirmwareLoadResult.h"
#include "model/ToolVersion.h"
#include "update/UsageStatistics.h"

#include <gtest/gtest.h>

namespace Varnel::Test
{
namespace
{
juce::String serverBase()
{
    return juce::SystemStats::getEnvironmentVariable("VARNEL_TEST_SERVER_BASE", {});
}

// The repository's file of one model and version, as the server stores it.
juce::MemoryBlock storedFile(const juce::String& namePrefix)
{
    const juce::File folder(juce::SystemStats::getEnvironmentVariable("VARNEL_TEST_REPOSITORY", {}));
    const auto files = folder.findChildFiles(juce::File::findFiles, false, namePrefix + "-*.fw");
    juce::MemoryBlock bytes;
    if (files.size() == 1)
        files[0].loadFileAsData(bytes);
    return bytes;
}

class WindowsServerClient : public testing::Test
{
protected:
    void SetUp() override
    {
        if (serverBase().isEmpty())
            GTEST_SKIP() << "no server: server_client_cases.py runs these tests";
    }
};

TEST_F(WindowsServerClient, TheListArrivesNewestFirst)
{
    FirmwareCatalogue catalogue(serverBase());
    ASSERT_EQ(catalogue.downloadList(DeviceType::tocca2), "");
    EXPECT_EQ(catalogue.versionTexts(), juce::StringArray({ "3.1", "3.0" }));
}

TEST_F(WindowsServerClient, AListedFileArrivesVerifiedWithItsProgress)
{
    FirmwareCatalogue catalogue(serverBase());
    ASSERT_EQ(catalogue.downloadList(DeviceType::tocca2), "");
    int steps = 0;
    double last = 0.0;
    const auto result = catalogue.downloadFirmware("3.1",
                                                   [&](double progress)
                                                   {
                                                       ++steps;
                                                       last = progress;
                                                   });
    EXPECT_EQ(result, FirmwareLoadResult::ok);
    const auto stored = storedFile("tocca2-3.1");
    ASSERT_GT(stored.getSize(), 0u);
    EXPECT_EQ(catalogue.image, stored);
    EXPECT_EQ(steps, 100);
    EXPECT_EQ(last, 1.0);
}

TEST_F(WindowsServerClient, TheServersNewerToolVersionIsOffered)
{
    EXPECT_EQ(checkForNewerToolVersion(serverBase(), "1.7.0"), "9.9.0");
    EXPECT_EQ(checkForNewerToolVersion(serverBase(), "9.9.0"), "");
}

// server_client_cases.py reads the stored record back from the server's
// database: os_type "Windows" and the Windows name JUCE reports.
TEST_F(WindowsServerClient, TheUsageRecordIsPosted)
{
    const auto record = makeUsageStatisticsRecord(DeviceType::pendulo, 0x0181, "3.2");
    postUsageStatistics({ serverBase(), {} }, record);
}
juce::String hostileBase(const juce::String& misbehaviour)
{
    return juce::SystemStats::getEnvironmentVariable("VARNEL_TEST_HOSTILE_BASE", {}) + misbehaviour + "/";
}

juce::String unableSentence(const juce::String& base)
{
    return "Unable to download list from " + base + "?deviceid=16 - please check your internet connection";
}

TEST_F(WindowsServerClient, EveryFailedListGivesItsSentence)
{
    struct Case
    {
        juce::String base;
        juce::String sentence;
    };
    const auto refusing = juce::SystemStats::getEnvironmentVariable("VARNEL_TEST_REFUSING_BASE", {});
    const Case cases[] = {
        { hostileBase("errorpage"), "The list downloaded from " + hostileBase("errorpage")
                                        + "?deviceid=16 was invalid - please try again and contact support" },
        { hostileBase("empty"), "The list downloaded from " + hostileBase("empty")
                                    + "?deviceid=16 was empty - please check your internet "
                                      "connection" },
        { hostileBase("cutoff"), unableSentence(hostileBase("cutoff")) },
        { hostileBase("loop"), unableSentence(hostileBase("loop")) },
        { refusing, unableSentence(refusing) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.base.toStdString());
        FirmwareCatalogue catalogue(c.base);
        EXPECT_EQ(catalogue.downloadList(DeviceType::tocca2), c.sentence);
        EXPECT_TRUE(catalogue.entries.isEmpty());
    }
}

TEST_F(WindowsServerClient, ARedirectToTheServerIsFollowed)
{
    FirmwareCatalogue catalogue(hostileBase("redirect"));
    ASSERT_EQ(catalogue.downloadList(DeviceType::tocca2), "");
    EXPECT_EQ(catalogue.versionTexts(), juce::StringArray({ "3.1", "3.0" }));
}

TEST_F(WindowsServerClient, AFailedFileDownloadGivesItsSentenceAndNoImage)
{
    const juce::String cases[] = { "fileerror", "filecut" };
    for (const auto& misbehaviour : cases)
    {
        SCOPED_TRACE(misbehaviour.toStdString());
        FirmwareCatalogue catalogue(hostileBase(misbehaviour));
        ASSERT_EQ(catalogue.downloadList(DeviceType::tocca2), "");
        const auto result = catalogue.downloadFirmware("3.1");
        EXPECT_EQ(result, FirmwareLoadResult::invalidContent);
        EXPECT_EQ(firmwareDownloadMessage(result, "3.1"),
                  "The downloaded firmware '3.1' seems to be invalid, please try again and contact support");
        EXPECT_EQ(catalogue.image.getSize(), 0u);
    }
}

// tests/https/https_cases.py points this at a server that must be refused:
// a certificate Windows does not trust or made for another name, or a
// redirect from https to plain http. Nothing is read, and the statistics
// record goes nowhere (the script counts the stored rows).
TEST(WindowsRefusedServer, ARefusedServerGivesTheUnableSentence)
{
    const auto base = juce::SystemStats::getEnvironmentVariable("VARNEL_TEST_REFUSED_BASE", {});
    if (base.isEmpty())
        GTEST_SKIP() << "no server: https_cases.py runs this test";
    FirmwareCatalogue catalogue(base);
    EXPECT_EQ(catalogue.downloadList(DeviceType::tocca2), unableSentence(base));
    EXPECT_TRUE(catalogue.entries.isEmpty());
    EXPECT_EQ(checkForNewerToolVersion(base, "1.7.0"), "");
    postUsageStatistics({ base, {} }, makeUsageStatisticsRecord(DeviceType::pendulo, 0x0181, "3.2"));
}
} // namespace

TEST(WindowsUsageStatisticsHost, NamesWindowsAsJuceDoes)
{
    const auto host = currentUsageStatisticsHost();
    EXPECT_EQ(host.osType, "Windows");
    EXPECT_TRUE(host.osVersion.startsWith("Windows ")) << host.osVersion;
}
} // namespace Varnel::Test
