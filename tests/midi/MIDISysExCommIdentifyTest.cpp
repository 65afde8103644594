/*
 * Tests identify and the send paths of MIDISysExComm against a scripted peer that answers chosen
 * requests with chosen messages. Each test connects the link to a named port, scripts replies, and
 * then checks the decoded model and version, the identification flags and the exact requests the
 * peer received. On Pendulo ports, a reply that is refused leads to a legacy request, and its
 * answer sets the old-bootloader flag. Other tests check that non-matching or repeated messages
 * are skipped and that a disconnected link sends nothing.
 */
#include "midi/SysExLinkFixture.h"

#include <gmock/gmock.h>

#include <chrono>

namespace Varnel::Test
{
namespace
{
using testing::ElementsAre;
using testing::IsEmpty;

// Collects what identify writes through its reference arguments; versionNumber starts at 0xAAAA so
// a test can see when a failed identify left it untouched.
struct Identification
{
    bool succeeded = false;
    std::uint16_t versionNumber = 0xAAAA;
    DeviceType model = DeviceType::invalid;
};

Identification identifyOn(MIDISysExComm& link)
{
    Identification result;
    result.succeeded = link.identify(result.versionNumber, result.model);
    return result;
}

// Copies a message's raw bytes so that a kept reply can be compared with the bytes the peer was
// scripted to send.
MidiBytes bytesOf(const juce::MidiMessage& message)
{
    return { message.getRawData(), message.getRawData() + message.getRawDataSize() };
}

// Non-SysEx traffic placed around replies to check that it is passed over.
const MidiBytes noteOn{ 0x90, 0x3C, 0x64 };
const MidiBytes clock{ 0xF8 };

class IdentifyTest : public SysExLinkTest
{
protected:
    // Attaches the peer and opens the link to it; the peer is returned even if the open fails, and
    // the expectation reports that failure.
    ScriptedMidiPeer& connectTo(const juce::String& portName)
    {
        auto& peer = attachPeer(portName);
        EXPECT_TRUE(link().openDevice());
        return peer;
    }
};

TEST_F(IdentifyTest, ReadsModelAndVersionFromTheReply)
{
    auto& peer = connectTo("Pendulo");
    peer.replyTo(identifyRequest, { identifyReply(1, 0x0203) });

    const auto result = identifyOn(link());

    EXPECT_TRUE(result.succeeded);
    EXPECT_EQ(result.versionNumber, 0x0203);
    EXPECT_EQ(result.model, DeviceType::pendulo);
    EXPECT_TRUE(link().isIdentified());
    EXPECT_FALSE(link().isOldBootloader());
    EXPECT_THAT(peer.receivedMessages(), ElementsAre(identifyRequest));
}

TEST_F(IdentifyTest, DigitsAreCombinedByOrWithoutMasking)
{
    struct Case
    {
        const char* what;
        std::array<std::uint8_t, 4> modelDigits;
        std::array<std::uint8_t, 4> versionDigits;
        std::uint16_t expectedVersion;
    };
    // Digit i is shifted left by 4 * i and ORed in: 0x1 | 0x8 << 4 | 0x1 << 8 gives 0x0181, 0x11 |
    // 0x1 << 4 stays 0x11, 0x18 << 4 is 0x180, and 0x7F << 12 is 0x7F000, cut to 0xF000 in 16
    // bits.
    const Case cases[] = {
        { "plain digits", { 0x0, 0x1, 0x0, 0x0 }, { 0x1, 0x8, 0x1, 0x0 }, 0x0181 },
        { "overlapping digits are ORed, not added", { 0x0, 0x1, 0x0, 0x0 }, { 0x11, 0x1, 0x0, 0x0 }, 0x0011 },
        { "a digit above 15 is not masked", { 0x0, 0x1, 0x0, 0x0 }, { 0x0, 0x18, 0x0, 0x0 }, 0x0180 },
        { "the version is kept to 16 bits", { 0x0, 0x1, 0x0, 0x0 }, { 0x0, 0x0, 0x0, 0x7F }, 0xF000 },
        { "model digits are ORed too", { 0x10, 0x1, 0x0, 0x0 }, { 0x2, 0x0, 0x0, 0x0 }, 0x0002 },
    };
    auto& peer = connectTo("Tocca II");

    // One peer and connection serve every case; each replyTo scripts the answer that the following
    // identify receives.
    for (const auto& testCase : cases)
    {
        SCOPED_TRACE(testCase.what);
        peer.replyTo(identifyRequest, { identifyReplyOfDigits(testCase.modelDigits, testCase.versionDigits) });

        const auto result = identifyOn(link());

        EXPECT_TRUE(result.succeeded);
        EXPECT_EQ(result.versionNumber, testCase.expectedVersion);
        EXPECT_EQ(result.model, DeviceType::tocca2);
    }
}

TEST_F(IdentifyTest, ReplyNeedsEightDataBytesAndFurtherOnesAreIgnored)
{
    auto& peer = connectTo("Tocca II");

    // Seven data bytes are one too few, so this reply is refused and the link stays unidentified.
    peer.replyTo(identifyRequest, { sysExOfData({ 0x0, 0x1, 0x0, 0x0, 0x3, 0x0, 0x1 }) });
    EXPECT_FALSE(identifyOn(link()).succeeded);
    EXPECT_FALSE(link().isIdentified());

    // With the eighth byte present, the version digits 0x3, 0x0, 0x1, 0x0 combine to 0x0103.
    peer.replyTo(identifyRequest, { sysExOfData({ 0x0, 0x1, 0x0, 0x0, 0x3, 0x0, 0x1, 0x0 }) });
    auto result = identifyOn(link());
    EXPECT_TRUE(result.succeeded);
    EXPECT_EQ(result.versionNumber, 0x0103);

    // The five 0x7F bytes after the eight data bytes are ignored, so the digits still give 0x0104.
    peer.replyTo(identifyRequest, { identifyReplyOfDigits({ 0x0, 0x1, 0x0, 0x0 }, { 0x4, 0x0, 0x1, 0x0 },
                                                          { 0x7F, 0x7F, 0x7F, 0x7F, 0x7F }) });
    result = identifyOn(link());
    EXPECT_TRUE(result.succeeded);
    EXPECT_EQ(result.versionNumber, 0x0104);

    // A Tocca II never gets the legacy request.
    EXPECT_THAT(peer.receivedMessages(), ElementsAre(identifyRequest, identifyRequest, identifyRequest));
}

TEST_F(IdentifyTest, PenduloVersion31OnToccaPortsIsAPendulo)
{
    auto& peer = connectTo("Tocca II");
    // A model 1 reply with version 385 on a Tocca II port is accepted and changes the link's
    // device type to Pendulo.
    peer.replyTo(identifyRequest, { identifyReply(1, 385) });

    const auto result = identifyOn(link());

    EXPECT_TRUE(result.succeeded);
    EXPECT_EQ(result.model, DeviceType::pendulo);
    EXPECT_EQ(result.versionNumber, 385);
    EXPECT_EQ(link().getDeviceType(), DeviceType::pendulo);
}

TEST_F(IdentifyTest, PenduloWithAnotherVersionOnToccaPortsFailsWithoutLegacyRequest)
{
    auto& peer = connectTo("Tocca II");
    // Version 386 is refused outright, with no legacy request afterwards, and the device type
    // stays Tocca II.
    peer.replyTo(identifyRequest, { identifyReply(1, 386) });

    const auto result = identifyOn(link());

    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.versionNumber, 0xAAAA); // untouched
    EXPECT_EQ(link().getDeviceType(), DeviceType::tocca2);
    EXPECT_THAT(peer.receivedMessages(), ElementsAre(identifyRequest));
}

TEST_F(IdentifyTest, AnotherModelOnPenduloPortsFallsBackToTheLegacyRequest)
{
    auto& peer = connectTo("Pendulo");
    // On Pendulo ports a reply naming model 16 is refused, so the legacy request follows; its
    // answer gives 2 * 128 + 5 = 261 and sets the old-bootloader flag.
    peer.replyTo(identifyRequest, { identifyReply(16, 0x0102) });
    peer.replyTo(legacyIdentifyRequest, { legacyReply(164, 2, 5) });

    const auto result = identifyOn(link());

    EXPECT_TRUE(result.succeeded);
    EXPECT_EQ(result.versionNumber, 2 * 128 + 5);
    EXPECT_EQ(result.model, DeviceType::pendulo);
    EXPECT_TRUE(link().isOldBootloader());
    EXPECT_THAT(peer.receivedMessages(), ElementsAre(identifyRequest, legacyIdentifyRequest));

    // A new search forgets the identification.
    ASSERT_TRUE(link().openDevice());
    EXPECT_FALSE(link().isOldBootloader());
}

TEST_F(IdentifyTest, LegacyReplyLengthsAndVersionDigits)
{
    struct Case
    {
        int dataLength;
        bool accepted;
    };
    // 164 is accepted but its neighbours 163 and 165 are not; 224 and 300 are accepted while 200
    // and 223 are refused.
    const Case cases[] = {
        { 164, true }, { 224, true }, { 300, true }, { 163, false }, { 165, false }, { 200, false }, { 223, false },
    };
    auto& peer = connectTo("Pendulo");
    // The ordinary reply names model 0 on a Pendulo port, so every round goes on to the legacy
    // request.
    peer.replyTo(identifyRequest, { identifyReply(0, 0x0102) });

    for (const auto& testCase : cases)
    {
        SCOPED_TRACE(testCase.dataLength);
        // minor = (0x3 | 0xF0) & 0x7F = 0x73, major = (0x2 | 0x10) & 0x7F = 0x12
        peer.replyTo(legacyIdentifyRequest, { legacyReplyOfDigits(testCase.dataLength, { 0x3, 0xF, 0x2, 0x1 }) });

        const auto result = identifyOn(link());

        EXPECT_EQ(result.succeeded, testCase.accepted);
        EXPECT_EQ(link().isOldBootloader(), testCase.accepted);
        if (testCase.accepted)
        {
            // 0x12 * 128 + 0x73 = 2304 + 115 = 2419.
            EXPECT_EQ(result.versionNumber, 0x12 * 128 + 0x73);
        }
    }
}

TEST_F(IdentifyTest, OtherMessagesBeforeTheReplyAreNotTakenForIt)
{
    auto& peer = connectTo("Tocca II");
    // The reply comes after the note-on and the clock, and it is still found and kept as the last
    // reply.
    peer.replyTo(identifyRequest, { noteOn, clock, identifyReply(16, 0x0300) });

    const auto result = identifyOn(link());

    EXPECT_TRUE(result.succeeded);
    EXPECT_EQ(result.versionNumber, 0x0300);
    EXPECT_EQ(bytesOf(link().getLastReply()), identifyReply(16, 0x0300));
}

// A SysEx message that cannot answer the request, such as a late answer to
// an earlier one, is passed over for the reply that follows it.
TEST_F(IdentifyTest, SysExThatCannotAnswerTheRequestIsNotTakenForItsReply)
{
    auto& tocca = connectTo("Tocca II");
    // Seven data bytes cannot form an identify reply, so the reply behind it is the one taken.
    const auto tooShort = sysExOfData({ 0x00, 0x01, 0x00, 0x00, 0x05, 0x02, 0x00 });
    tocca.replyTo(identifyRequest, { tooShort, identifyReply(16, 0x0300) });

    const auto toccaResult = identifyOn(link());

    EXPECT_TRUE(toccaResult.succeeded);
    EXPECT_EQ(toccaResult.versionNumber, 0x0300);
    EXPECT_THAT(tocca.receivedMessages(), ElementsAre(identifyRequest));

    auto& pendulo = attachPeer("Pendulo");
    // The refresh adds the newly attached Pendulo port to the lists before the link searches
    // again.
    link().refreshDeviceLists();
    ASSERT_TRUE(link().openDevice());
    // Nothing answers the ordinary request on this port, so identify falls back to the legacy
    // request; the first answer to that request is an ordinary-style reply, and it is passed over.
    pendulo.replyTo(legacyIdentifyRequest, { identifyReply(1, 0x0203), legacyReply(164, 2, 5) });

    const auto penduloResult = identifyOn(link());

    EXPECT_TRUE(penduloResult.succeeded);
    EXPECT_EQ(penduloResult.versionNumber, 2 * 128 + 5);
    EXPECT_TRUE(link().isOldBootloader());
}

// Copies that arrive behind the reply, while the wait ends and the input is
// stopped, or only after it, leave the link ready for the next request.
TEST_F(IdentifyTest, RepeatedRepliesDoNotDisturbTheNextRequests)
{
    auto& peer = connectTo("Tocca II");
    const auto reply = identifyReply(16, 0x0205);
    // Each request draws three copies, and the twenty rounds show that leftover copies never
    // change a later result or the kept reply.
    peer.replyTo(identifyRequest, { reply, reply, reply });

    for (int round = 0; round < 20; ++round)
    {
        const auto result = identifyOn(link());
        EXPECT_TRUE(result.succeeded);
        EXPECT_EQ(result.versionNumber, 0x0205);
        EXPECT_EQ(bytesOf(link().getLastReply()), reply);
    }
}

// Costs one full reply wait.
TEST_F(IdentifyTest, OtherMessagesAloneNeitherCountAsAReplyNorEndTheWait)
{
    auto& peer = connectTo("Tocca II");
    peer.replyTo(identifyRequest, { noteOn, clock });

    // Timing the call shows the wait lasted the full replyTimeoutMs and did not end at the first
    // incoming message.
    const auto start = std::chrono::steady_clock::now();
    const auto result = identifyOn(link());
    const auto waited = std::chrono::steady_clock::now() - start;

    EXPECT_FALSE(result.succeeded);
    EXPECT_FALSE(link().hasReceivedReply());
    EXPECT_GE(waited, std::chrono::milliseconds(MIDISysExComm::replyTimeoutMs));
}

// Costs two full reply waits.
TEST_F(IdentifyTest, SilentPenduloIsAskedTheLegacyRequestOnceAndFails)
{
    auto& peer = connectTo("Pendulo");

    const auto result = identifyOn(link());

    EXPECT_FALSE(result.succeeded);
    EXPECT_FALSE(link().isIdentified());
    EXPECT_FALSE(link().isOldBootloader());
    // The silent peer costs one wait for each of the two requests, and neither request is
    // repeated.
    EXPECT_THAT(peer.receivedMessages(), ElementsAre(identifyRequest, legacyIdentifyRequest));
}

TEST_F(IdentifyTest, NothingIsSentWhileNotConnected)
{
    // The peer is attached, but openDevice is never called, so the link stays unconnected for
    // every call below.
    auto& peer = attachPeer("Pendulo");
    peer.replyTo(identifyRequest, { identifyReply(1, 0x0100) });
    const MidiBytes data{ 0x01, 0x02 };

    EXPECT_FALSE(identifyOn(link()).succeeded);
    link().sendSysEx(data);
    link().sendAndWait(data);
    link().requestBootloader();

    EXPECT_FALSE(link().hasReceivedReply());
    EXPECT_FALSE(link().isOldBootloader());
    EXPECT_THAT(peer.receivedMessages(), IsEmpty());
}

TEST_F(IdentifyTest, SendAndWaitFramesTheDataAndKeepsTheReply)
{
    auto& peer = connectTo("Pendulo");
    const MidiBytes data{ 0x01, 0x02, 0x03 };
    const auto answer = sysExOfData({ 0x04 });
    // The peer answers only the framed form of data, so an answer proves that sendAndWait added
    // sysExOfData's framing.
    peer.replyTo(sysExOfData(data), { answer });

    link().sendAndWait(data);

    EXPECT_TRUE(link().hasReceivedReply());
    EXPECT_EQ(bytesOf(link().getLastReply()), answer);
    EXPECT_THAT(peer.receivedMessages(), ElementsAre(sysExOfData(data)));
}

TEST_F(IdentifyTest, RestartRequestIsSentAsIsAndNoAnswerIsListenedFor)
{
    auto& peer = connectTo("Tocca II");
    // The peer is scripted to answer the restart, so an empty reply afterwards shows the link did
    // not listen for one.
    peer.replyTo(restartToBootloaderRequest, { sysExOfData({ 0x01 }) });

    link().requestBootloader();
    backend.waitUntilRepliesDelivered();

    EXPECT_THAT(peer.receivedMessages(), ElementsAre(restartToBootloaderRequest));
    // The request arrives byte for byte as all eight bytes, with no framing added.
    EXPECT_EQ(restartToBootloaderRequest.size(), 8u);
    EXPECT_FALSE(link().hasReceivedReply());
}
} // namespace
} // namespace Varnel::Test
