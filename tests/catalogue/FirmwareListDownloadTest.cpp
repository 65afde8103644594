// The list request against a real server on 127.0.0.1, through juce::URL.
#include "support/ServerFixtures.h"

#include <model/FirmwareCatalogue.h>

#include <gtest/gtest.h>

using namespace Varnel;
using namespace Varnel::Testing;

namespace
{
// 64 lowercase hex digits, the length and alphabet the parser accepts for a digest. Only its form
// matters, not its value.
const juce::String digest = juce::String::repeatedString("0123456789abcdef", 4);

// Builds a scripted plain-text reply. The status defaults to 200, so only the error-page case has
// to pass another.
Server::ScriptedResponse listBody(const std::string& body, int status = 200)
{
    Server::ScriptedResponse response;
    response.status = status;
    response.contentType = "text/plain";
    response.body = body;
    return response;
}

// The sentence downloadList is expected to return for any body that is not a well-formed list. It
// quotes the full request address, deviceid query included.
juce::String invalidMessage(const juce::String& url)
{
    return "The list downloaded from " + url + " was invalid - please try again and contact support";
}
} // namespace

// Four files are published, but the expected list holds only 3.1 and 3.0, newest first. Neither
// the 3.2-beta file nor the pendulo file appears in it.
TEST(FirmwareListDownload, ReadsTheServersListNewestFirst)
{
    LocalFirmwareServer local;
    local.publish(DeviceType::tocca2, "3.0");
    const auto latest = local.publish(DeviceType::tocca2, "3.1");
    local.publish(DeviceType::tocca2, "3.2-beta");
    local.publish(DeviceType::pendulo, "5.0");

    FirmwareCatalogue catalogue(local.base());
    // An empty string from downloadList means success; every failure returns a sentence for the
    // user instead.
    EXPECT_EQ(catalogue.downloadList(DeviceType::tocca2), "");
    EXPECT_EQ(catalogue.deviceType, DeviceType::tocca2);
    EXPECT_EQ(catalogue.versionTexts(), (juce::StringArray{ "3.1", "3.0" }));
    // entries[0] is the newest item, so its digest must be that of the file published as 3.1.
    EXPECT_EQ(catalogue.entries[0].sha256, sha256HexOf(latest));

    const auto requests = local.server().requests();
    // A single GET fetches the list, and tocca2 maps to device id 16 in its query.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/?deviceid=16");
}

TEST(FirmwareListDownload, ReportsEveryFailureWithItsSentence)
{
    LocalFirmwareServer local;
    // The address every failure sentence quotes: the base with tocca2's device id appended.
    const auto url = local.base() + "?deviceid=16";
    struct Case
    {
        const char* what;
        Server::ScriptedResponse answer;
        juce::String message;
    };
    // The marker must be exactly "FWLIST:" in capitals at the very first byte. A bare marker is a
    // valid, empty list and gets the sentence naming the device. An empty body, a non-200 page and
    // any body that fails to parse after the marker each get their own sentence.
    const Case cases[] = {
        { "empty body", listBody(""),
          "The list downloaded from " + url + " was empty - please check your internet connection" },
        { "marker in lower case", listBody("fwlist:3.1:" + digest.toStdString()), invalidMessage(url) },
        { "blank before the marker", listBody(" FWLIST:3.1:" + digest.toStdString()), invalidMessage(url) },
        { "trailing separator", listBody("FWLIST:3.1:" + digest.toStdString() + ";"), invalidMessage(url) },
        { "error page", listBody("<html>Not Found</html>", 404), invalidMessage(url) },
        { "marker alone", listBody("FWLIST:"),
          "There seems to be no firmware available for your device Tocca II - please contact support" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Scripting sets the reply at "/" for what follows, so one server serves every case, each
        // with a fresh catalogue.
        local.server().script("/", c.answer);
        FirmwareCatalogue catalogue(local.base());
        // Filling the catalogue first lets the isEmpty check below prove that a failure discards
        // old entries, not merely that nothing new was added.
        catalogue.parseList("1.0:" + digest); // a list from before must not survive
        EXPECT_EQ(catalogue.downloadList(DeviceType::tocca2), c.message);
        EXPECT_TRUE(catalogue.entries.isEmpty());
    }
}

// parseList alone keeps the items before a bad one. downloadList is expected to leave no entries
// at all when any item is refused.
TEST(FirmwareListDownload, AListWithABadItemLeavesNoEntries)
{
    LocalFirmwareServer local;
    local.server().script("/", listBody("FWLIST:3.1:" + digest.toStdString() + ";3.1-rc:" + digest.toStdString()));

    FirmwareCatalogue catalogue(local.base());
    EXPECT_EQ(catalogue.downloadList(DeviceType::tocca2), invalidMessage(local.base() + "?deviceid=16"));
    EXPECT_TRUE(catalogue.entries.isEmpty());
}

// A list whose connection breaks between two items would read as a whole,
// shorter list; it could hide the newest firmware and report "Up to date".
// The list is long enough that the first part reaches the reader before the
// connection breaks.
TEST(FirmwareListDownload, AListCutOffBetweenItemsIsNoList)
{
    LocalFirmwareServer local;
    std::string list = "FWLIST:";
    std::size_t cutAfter = 0;
    // Twenty majors of a hundred minors give 2000 items of about 70 bytes each. That is far more
    // than one 4096-byte piece, so part of the list reaches the reader before the break.
    for (int major = 1; major <= 20; ++major)
    {
        for (int minor = 0; minor < 100; ++minor)
            list += std::to_string(major) + "." + std::to_string(minor) + ":" + digest.toStdString() + ";";
        if (major == 10)
            cutAfter = list.size() - 1; // before the ";" after the last item of 10.x
    }
    // Removes the final ";" so the complete list is valid; a trailing separator would be refused
    // on its own.
    list.pop_back();
    auto cutOff = listBody(list);
    // The server drops the connection after cutAfter bytes, so the bytes received form a
    // well-formed list ending at 10.99.
    cutOff.closeAfter = cutAfter;
    cutOff.pieceSize = 4096;
    local.server().script("/", cutOff);

    FirmwareCatalogue catalogue(local.base());
    // The broken connection must be reported as a failed download, not accepted as a shorter list.
    EXPECT_EQ(catalogue.downloadList(DeviceType::tocca2),
              "Unable to download list from " + local.base() + "?deviceid=16 - please check your internet connection");
    EXPECT_TRUE(catalogue.entries.isEmpty());
}

TEST(FirmwareListDownload, AnUnknownModelAsksForDeviceZeroAndIsNamedInvalid)
{
    LocalFirmwareServer local;
    local.publish(DeviceType::tocca2, "3.1");

    FirmwareCatalogue catalogue(local.base());
    // Setting tocca2 beforehand shows that downloadList overwrites deviceType with the model it is
    // given, even an invalid one.
    catalogue.deviceType = DeviceType::tocca2;
    EXPECT_EQ(catalogue.downloadList(DeviceType::invalid),
              "There seems to be no firmware available for your device Invalid - please contact support");
    EXPECT_EQ(catalogue.deviceType, DeviceType::invalid);
    ASSERT_EQ(local.server().requests().size(), 1u);
    // The request still goes out for an invalid model, with device id 0.
    EXPECT_EQ(local.server().requests()[0].target, "/?deviceid=0");
}

TEST(FirmwareListDownload, NoConnectionGivesTheUnableMessage)
{
    const auto base = unreachableServerBase();
    FirmwareCatalogue catalogue(base);
    // The same sentence as the broken connection, here quoting pendulo's device id 1.
    EXPECT_EQ(catalogue.downloadList(DeviceType::pendulo),
              "Unable to download list from " + base + "?deviceid=1 - please check your internet connection");
    // deviceType is recorded even when the download fails.
    EXPECT_EQ(catalogue.deviceType, DeviceType::pendulo);
    EXPECT_TRUE(catalogue.entries.isEmpty());
}
