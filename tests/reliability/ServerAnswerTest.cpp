// Server answers that never end or stop half-way: the tool reads no more than
// any sound answer can hold, and never waits on a server longer than the
// connection time-out.
#include "support/ServerFixtures.h"

#include <model/FirmwareCatalogue.h>
#include <model/ToolVersion.h>
#include <update/UsageStatistics.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace Varnel;
using namespace Varnel::Testing;

namespace
{
// A body of `sent` bytes, without a length, after which the server holds the
// connection open until the test ends: as far as the client can tell, it
// never ends.
Server::ScriptedResponse endlessAnswer(const std::string& start, std::size_t sent,
                                       const std::shared_ptr<Server::ResponseGate>& gate)
{
    Server::ScriptedResponse response;
    response.contentType = "text/plain";
    response.body = start + std::string(sent - start.size(), '0');
    response.body += "; and so on";
    response.announceLength = false;
    response.pieceSize = sent; // the gate is reached right after the first piece
    response.gate = gate;
    response.gateAfter = sent;
    return response;
}

// Lets the held answers end, so the server stops at once.
struct GateOpener
{
    std::shared_ptr<Server::ResponseGate> gate = std::make_shared<Server::ResponseGate>();
    ~GateOpener() { gate->open(); }
};

juce::String invalidListMessage(const juce::String& base)
{
    return "The list downloaded from " + base + "?deviceid=16 was invalid - please try again and contact support";
}
} // namespace

TEST(ServerAnswers, AnEndlessListIsReadNoFurtherThanAnyListReachesAndRefused)
{
    GateOpener held;
    LocalFirmwareServer local;
    local.server().script("/", endlessAnswer("FWLIST:3.1:", 4 * 1024 * 1024 + 1024, held.gate));

    FirmwareCatalogue catalogue(local.base());
    EXPECT_EQ(catalogue.downloadList(DeviceType::tocca2), invalidListMessage(local.base()));
    EXPECT_TRUE(catalogue.entries.isEmpty());
}

TEST(ServerAnswers, AnEndlessToolVersionIsNoAnswer)
{
    GateOpener held;
    LocalFirmwareServer local;
    local.server().script("/versionchecker.php", endlessAnswer("9.", 64 * 1024 + 1024, held.gate));

    EXPECT_EQ(fetchLatestToolVersion(local.base()), "");
    EXPECT_EQ(checkForNewerToolVersion(local.base(), "1.7.0"), "");
}

TEST(ServerAnswers, AnEndlessAnswerToTheUsageRecordIsLeftUnread)
{
    GateOpener held;
    LocalFirmwareServer local;
    local.server().script("/stats.php", endlessAnswer("", 64 * 1024 + 1024, held.gate));

    // Returns although the answer never ends.
    postUsageStatistics({ local.base(), local.base() }, makeUsageStatisticsRecord(DeviceType::tocca2, 0x0181, "3.2"));
    ASSERT_EQ(local.server().requests().size(), 1u);
    EXPECT_EQ(local.server().requests()[0].method, "POST");
}

TEST(ServerAnswers, AListThatStopsArrivingEndsWithTheConnectionTimeOut)
{
    // The server sends the first bytes of a list and then nothing, with the
    // connection held open. Fewer than 100 bytes a second for the connection
    // time-out (5 s) end the transfer; what arrived is then no list.
    GateOpener held;
    LocalFirmwareServer local;
    local.server().script("/", endlessAnswer("FWLIST:3.1:0123", 15, held.gate));

    FirmwareCatalogue catalogue(local.base());
    EXPECT_EQ(catalogue.downloadList(DeviceType::tocca2), invalidListMessage(local.base()));
    EXPECT_TRUE(catalogue.entries.isEmpty());
}
