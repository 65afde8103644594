// The firmware server's clients as a Windows program: every request goes
// through Windows' own HTTP client (WinINet) to the Linux reference server
// that server_client_cases.py runs on 127.0.0.1, serving a repository it
// filled with varnel-fwtool.exe.
#include "model/FirmwareCatalogue.h"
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
} // namespace

TEST(WindowsUsageStatisticsHost, NamesWindowsAsJuceDoes)
{
    const auto host = currentUsageStatisticsHost();
    EXPECT_EQ(host.osType, "Windows");
    EXPECT_TRUE(host.osVersion.startsWith("Windows ")) << host.osVersion;
}
} // namespace Varnel::Test
