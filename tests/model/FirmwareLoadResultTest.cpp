/*
 * Pins the exact user-facing text for each FirmwareLoadResult, both when loading an offline file
 * and when downloading a version. It also pins the enumerator names that firmwareLoadResultName
 * gives to tools.
 */
#include <model/FirmwareLoadResult.h>

#include <gtest/gtest.h>

using namespace Varnel;

TEST(FirmwareLoadResult, OfflineFileMessages)
{
    const juce::String name = "tocca2-3.2-abc.fw";
    EXPECT_EQ(offlineFileLoadMessage(FirmwareLoadResult::fileMissing, name),
              "Firmware file 'tocca2-3.2-abc.fw' does not exist or is empty");
    EXPECT_EQ(offlineFileLoadMessage(FirmwareLoadResult::invalidName, name),
              "Firmware file 'tocca2-3.2-abc.fw' has an invalid name - please do not rename the file after "
              "downloading it");
    EXPECT_EQ(offlineFileLoadMessage(FirmwareLoadResult::invalidContent, name),
              "The firmware file 'tocca2-3.2-abc.fw' seems to be invalid, please try again and contact support");
    EXPECT_EQ(offlineFileLoadMessage(FirmwareLoadResult::newerFormat, name),
              "The downloaded firmware file 'tocca2-3.2-abc.fw' is using a newer file format - please make sure "
              "you are using the latest version of this software");
    // The message names the connected device by its display name, 'Tocca II' for
    // DeviceType::tocca2, and quotes the file name as given.
    EXPECT_EQ(incompatibleFileMessage("pendulo-2.0-abc.fw", DeviceType::tocca2),
              "The firmware file 'pendulo-2.0-abc.fw' is not compatible with the connected device (Tocca II)");
    // ok yields an empty string rather than a message.
    EXPECT_TRUE(offlineFileLoadMessage(FirmwareLoadResult::ok, name).isEmpty());
}

TEST(FirmwareLoadResult, DownloadMessages)
{
    // Download messages quote the version text as passed in, pre-release suffix included, where
    // the file messages quote the file name.
    EXPECT_EQ(firmwareDownloadMessage(FirmwareLoadResult::downloadFailed, "3.2"),
              "Failed to download firmware '3.2', please check your internet connection");
    EXPECT_EQ(firmwareDownloadMessage(FirmwareLoadResult::invalidContent, "3.2"),
              "The downloaded firmware '3.2' seems to be invalid, please try again and contact support");
    EXPECT_EQ(firmwareDownloadMessage(FirmwareLoadResult::newerFormat, "3.2-beta"),
              "The downloaded firmware '3.2-beta' is using a newer file format - please make sure you are using the "
              "latest version of this software");
}

TEST(FirmwareLoadResult, NamesForTools)
{
    // Each name is the enumerator's own spelling.
    EXPECT_EQ(firmwareLoadResultName(FirmwareLoadResult::ok), "ok");
    EXPECT_EQ(firmwareLoadResultName(FirmwareLoadResult::newerFormat), "newerFormat");
    EXPECT_EQ(firmwareLoadResultName(FirmwareLoadResult::invalidName), "invalidName");
}
