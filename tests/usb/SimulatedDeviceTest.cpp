/*
 * Tests a simulated device on its own: its firmware answering SysEx over MIDI and vendor words
 * over USB, its bootloader taking programming commands, and injected faults. Requests are
 * little-endian words led by a command word, and BootloaderClient passes them straight to
 * handleUsbRequest, turning a four-byte answer into a word. Restarts finish after a re-enumeration
 * delay, so tests wait with waitUntilPresent for up to settleTime, and some restarts begin only
 * after usbAnswerCollected. flash() and requestLog() expose the state the tests check.
 */
#include "sim/device/SimulatedDevice.h"
#include "midi/SysExProtocol.h"
#include "model/ByteOrder.h"
#include "model/Crc32Words.h"
#include "sim/device/FirmwareSysEx.h"
#include "usb/UsbProtocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace Varnel;
using namespace Varnel::Sim;
namespace Protocol = Varnel::UsbProtocol;

namespace
{
using Bytes = std::vector<std::uint8_t>;
// Upper bound on waits for re-enumeration; the delays here are 5 or 30 ms, so it is reached only
// when the device never comes back.
constexpr auto settleTime = std::chrono::seconds(2);

// The command word comes first, then each word, all little-endian, so request(c, { a, b }) is 12
// bytes.
Bytes request(std::uint8_t command, std::initializer_list<std::uint32_t> words = {})
{
    Bytes bytes(4);
    writeLittleEndian32(bytes, Protocol::commandWord(command));
    for (const auto word : words)
    {
        bytes.resize(bytes.size() + 4);
        writeLittleEndian32(std::span(bytes).last(4), word);
    }
    return bytes;
}

// A value followed by its bitwise complement; flipping one bit of either makes the bootloader
// refuse the request.
Bytes complemented(std::uint8_t command, std::uint32_t value)
{
    return request(command, { value, ~value });
}

Bytes wordBytes(std::uint32_t word)
{
    Bytes bytes(4);
    writeLittleEndian32(bytes, word);
    return bytes;
}

// Words differ by index and by seed, so pages written with different seeds can be told apart in
// flash.
FlashMemory::Page pagePattern(std::uint32_t seed)
{
    FlashMemory::Page words{};
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = seed * 0x01000193u + static_cast<std::uint32_t>(i) * 0x9E3779B9u;
    return words;
}

// Starts in bootloader mode with a 5 ms re-enumeration delay, which keeps restart tests short.
DeviceSettings bootloaderSettings()
{
    DeviceSettings settings;
    settings.startMode = DeviceMode::bootloader;
    settings.reenumerationDelay = std::chrono::milliseconds(5);
    return settings;
}

// Speaks to a device's bootloader the way the update does, without any
// transport in between.
class BootloaderClient
{
public:
    explicit BootloaderClient(SimulatedDevice& target)
        : device(target)
    {
    }

    // No answer, or an answer of any length but 4, gives nullopt, so a short or missing answer
    // never matches an expected word.
    std::optional<std::uint32_t> send(const Bytes& bytes)
    {
        const auto response = device.handleUsbRequest(Channel::bootloader, bytes);
        if (!response.answer || response.answer->size() != 4)
            return std::nullopt;
        return readLittleEndian32(*response.answer);
    }

    // Sends chunksPerPage commands, pageDataChunk plus the chunk index. Chunk n starts at word n *
    // chunkWords and carries chunkDataWords(command) words. Every chunk but the last must answer
    // answerChunkOk and the last must answer answerOk; the first other answer, or nullopt, is
    // returned at once and the remaining chunks are not sent.
    std::optional<std::uint32_t> sendPage(const FlashMemory::Page& words)
    {
        std::optional<std::uint32_t> answer;
        for (int chunk = 0; chunk < Protocol::chunksPerPage; ++chunk)
        {
            const auto command = static_cast<std::uint8_t>(Protocol::pageDataChunk + chunk);
            Bytes bytes = request(command);
            const auto first = static_cast<std::size_t>(chunk * Protocol::chunkWords);
            const auto count = static_cast<std::size_t>(Protocol::chunkDataWords(command));
            for (std::size_t i = 0; i < count; ++i)
            {
                bytes.resize(bytes.size() + 4);
                writeLittleEndian32(std::span(bytes).last(4), words[first + i]);
            }
            answer = send(bytes);
            const auto expected = command == Protocol::lastPageDataChunk ? Protocol::answerOk : Protocol::answerChunkOk;
            if (answer != expected)
                return answer;
        }
        return answer;
    }

    // The CRC of the whole page goes with its complement, and the device compares it with the page
    // it assembled from the chunks.
    std::optional<std::uint32_t> checkCrc(const FlashMemory::Page& words)
    {
        return send(complemented(Protocol::checkCrc, crc32Words(words)));
    }

private:
    SimulatedDevice& device;
};
} // namespace

TEST(SimulatedFirmware, AnswersTheIdentifyRequestWithModelAndVersionDigits)
{
    DeviceSettings settings;
    settings.model = DeviceType::tocca2;
    // 0x4321 comes back as the digits 1, 2, 3, 4: low byte first, low nibble first, one nibble per
    // byte.
    settings.firmwareVersion = 0x4321;
    SimulatedDevice device(settings);

    const auto replies = device.handleMidiMessage(SysExProtocol::identifyRequest);

    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], (Bytes{ 0xF0, 0x0, 0x1, 0x0, 0x0, 0x1, 0x2, 0x3, 0x4, 0xF7 }));
    EXPECT_TRUE(device.midiPortsPresent());
    EXPECT_TRUE(device.midiPortName().startsWith("Tocca II"));
}

TEST(SimulatedFirmware, AnswersOnlyTheExactRequestBytes)
{
    SimulatedDevice device;
    auto changed = Bytes(SysExProtocol::identifyRequest.begin(), SysExProtocol::identifyRequest.end());
    // Flipping one bit of byte 5 is enough for the request to be ignored. A note-on is ignored
    // too, yet both are logged, which gives two log entries.
    changed[5] ^= 0x01;
    EXPECT_TRUE(device.handleMidiMessage(changed).empty());
    EXPECT_TRUE(device.handleMidiMessage(Bytes{ 0x90, 0x40, 0x7F }).empty());
    EXPECT_EQ(device.requestLog().size(), 2u);
}

TEST(SimulatedFirmware, ExpectsTheFixedBytesOfItsSettings)
{
    struct Case
    {
        const char* what;
        std::function<void(DeviceSettings&)> change;
        std::span<const std::uint8_t> toolRequest;
        std::function<Bytes(const DeviceSettings&)> ownRequest;
    };
    // Each case changes one byte the firmware expects. A device built from the changed settings
    // ignores the tool's request but acts on the request rebuilt from its own bytes.
    const Case cases[] = {
        { "identify", [](DeviceSettings& s) { s.identifyBytes[1] ^= 0x40; }, SysExProtocol::identifyRequest,
          [](const DeviceSettings& s)
          { return Bytes{ 0xF0, 0x00, 0x3B, 0x6C, 0x09, s.identifyBytes[0], s.identifyBytes[1], 0xF7 }; } },
        { "legacy identify", [](DeviceSettings& s) { s.legacyIdentifyBytes[3] ^= 0x7F; },
          SysExProtocol::legacyIdentifyRequest,
          [](const DeviceSettings& s)
          {
              const auto& b = s.legacyIdentifyBytes;
              return Bytes{ 0xF0, b[0], b[1], b[2], b[3], 0xF7 };
          } },
        { "restart", [](DeviceSettings& s) { s.restartBytes[0] ^= 0x01; }, SysExProtocol::restartToBootloaderRequest,
          [](const DeviceSettings& s)
          { return Bytes{ 0xF0, 0x00, 0x3B, 0x6C, 0x1E, s.restartBytes[0], s.restartBytes[1], 0xF7 }; } },
    };
    // The restart request gets no reply, so a device counts as acting when it replies or when it
    // has restarted.
    const auto acts = [](SimulatedDevice& device, std::span<const std::uint8_t> message)
    { return !device.handleMidiMessage(message).empty() || device.restartCount() > 0; };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        DeviceSettings settings;
        // Without this the legacy identify case would get no answer at all.
        settings.legacyIdentify = LegacyIdentify::alsoAnswered;
        // By default the firmware expects what the tool sends: the build's
        // maker settings.
        EXPECT_EQ(c.ownRequest(settings), Bytes(c.toolRequest.begin(), c.toolRequest.end()));
        SimulatedDevice matching(settings);
        EXPECT_TRUE(acts(matching, c.toolRequest));

        c.change(settings);
        SimulatedDevice other(settings);
        EXPECT_FALSE(acts(other, c.toolRequest));
        EXPECT_TRUE(acts(other, c.ownRequest(settings)));
    }
}

TEST(SimulatedFirmware, LegacyIdentifyFollowsTheSettings)
{
    struct Case
    {
        LegacyIdentify legacy;
        int dataLength;
        bool answersIdentify;
        bool answersLegacy;
    };
    // onlyAnswered drops the answer to the new identify; a data length of 224 or 300 changes only
    // the size of the legacy reply.
    const Case cases[] = {
        { LegacyIdentify::notAnswered, 164, true, false },
        { LegacyIdentify::alsoAnswered, 164, true, true },
        { LegacyIdentify::onlyAnswered, 224, false, true },
        { LegacyIdentify::onlyAnswered, 300, false, true },
    };
    for (const auto& testCase : cases)
    {
        SCOPED_TRACE(testCase.dataLength);
        DeviceSettings settings;
        // 3 * 128 + 45 = 429. The four bytes before F7 carry 45 and then 3, each split over two
        // bytes of four bits.
        settings.firmwareVersion = 3 * 128 + 45;
        settings.legacyIdentify = testCase.legacy;
        settings.legacyReplyDataLength = testCase.dataLength;
        SimulatedDevice device(settings);

        EXPECT_EQ(device.handleMidiMessage(SysExProtocol::identifyRequest).size(), testCase.answersIdentify ? 1u : 0u);
        const auto legacy = device.handleMidiMessage(SysExProtocol::legacyIdentifyRequest);
        ASSERT_EQ(legacy.size(), testCase.answersLegacy ? 1u : 0u);
        if (!testCase.answersLegacy)
            continue;
        const auto& reply = legacy[0];
        // The data length plus the F0 and F7 framing bytes.
        ASSERT_EQ(static_cast<int>(reply.size()), testCase.dataLength + 2);
        EXPECT_EQ(reply.front(), 0xF0);
        EXPECT_EQ(reply.back(), 0xF7);
        const auto* last = &reply[reply.size() - 5];
        EXPECT_EQ((last[0] | (last[1] << 4)) & 0x7F, 45);
        EXPECT_EQ((last[2] | (last[3] << 4)) & 0x7F, 3);
        // Every byte between F0 and F7 must be below 0x80, as SysEx data bytes are seven-bit.
        EXPECT_TRUE(std::all_of(reply.begin() + 1, reply.end() - 1, [](std::uint8_t byte) { return byte < 0x80; }));
    }
}

TEST(SimulatedFirmware, SilentPortsNeverAnswer)
{
    DeviceSettings settings;
    settings.midiSilent = true;
    SimulatedDevice device(settings);
    EXPECT_TRUE(device.midiPortsPresent());
    EXPECT_TRUE(device.handleMidiMessage(SysExProtocol::identifyRequest).empty());
}

TEST(SimulatedFirmware, RestartRequestBringsUpTheBootloaderAfterTheDelay)
{
    DeviceSettings settings;
    settings.reenumerationDelay = std::chrono::milliseconds(30);
    SimulatedDevice device(settings);

    // The mode switches at once while the device is absent; it is present again only after the 30
    // ms delay, and a bootloader has no MIDI ports.
    EXPECT_TRUE(device.handleMidiMessage(SysExProtocol::restartToBootloaderRequest).empty());

    EXPECT_FALSE(device.midiPortsPresent());
    EXPECT_FALSE(device.isPresent());
    EXPECT_EQ(device.mode(), DeviceMode::bootloader);
    EXPECT_TRUE(device.waitUntilPresent(DeviceMode::bootloader, settleTime));
    EXPECT_FALSE(device.midiPortsPresent());
    EXPECT_EQ(device.restartCount(), 1);
}

TEST(SimulatedFirmware, VendorInterfaceAnswersItsWords)
{
    DeviceSettings settings;
    settings.vendorInterface = true;
    settings.model = DeviceType::tocca2;
    settings.firmwareVersion = 0x0102;
    settings.reenumerationDelay = std::chrono::milliseconds(5);
    SimulatedDevice device(settings);

    // Unknown vendor words such as 0x99 answer 0. The identify answer ends with the version 0x0102
    // as 0x02, 0x01, little-endian.
    EXPECT_EQ(device.handleUsbRequest(Channel::vendor, wordBytes(Protocol::vendorPing)).answer, wordBytes(0x10));
    EXPECT_EQ(device.handleUsbRequest(Channel::vendor, wordBytes(Protocol::vendorIdentify)).answer,
              (Bytes{ 0x10, 0, 0, 0, 16, 0, 0x02, 0x01 }));
    EXPECT_EQ(device.handleUsbRequest(Channel::vendor, wordBytes(0x99)).answer, wordBytes(0));

    EXPECT_EQ(device.handleUsbRequest(Channel::vendor, wordBytes(Protocol::vendorEnterBootloader)).answer,
              wordBytes(0x10));
    EXPECT_EQ(device.mode(), DeviceMode::firmware) << "restarts only once its answer is out";
    // Marks the answer as read; only then does the switch to the bootloader begin.
    device.usbAnswerCollected();
    EXPECT_TRUE(device.waitUntilPresent(DeviceMode::bootloader, settleTime));
}

TEST(SimulatedFirmware, WithoutVendorInterfaceNothingIsAnswered)
{
    SimulatedDevice device;
    // With vendorInterface off, even the ping gets no answer at all, not a zero word.
    EXPECT_FALSE(device.handleUsbRequest(Channel::vendor, wordBytes(Protocol::vendorPing)).answer);
}

TEST(SimulatedBootloader, AWholeProgrammingSequenceLeavesExactlyTheImageInFlash)
{
    SimulatedDevice device(bootloaderSettings());
    BootloaderClient bootloader(device);
    // 5 * 128 + 1 = 641, written last, after every page is in place.
    const std::uint16_t newVersion = 5 * 128 + 1;

    EXPECT_EQ(bootloader.send(request(Protocol::sendIvCommand, { 1, 2, 3, 4, ~1u, ~2u, ~3u, ~4u })),
              Protocol::answerOk);
    EXPECT_EQ(bootloader.send(request(Protocol::eraseFirmwareVersion)), Protocol::answerOk);
    // After the erase no version is recorded; a restart in this state stays in the bootloader, as
    // a later test shows.
    EXPECT_FALSE(device.recordedVersion());
    // Bit 31 of page 5's word is kept as a flag, and the page index is the low seven bits, so 5 |
    // 0x80000000 still writes page 5.
    const std::uint32_t pageWords[] = { 4, 5 | 0x80000000u, 6 };
    for (const auto pageWord : pageWords)
    {
        const auto words = pagePattern(pageWord);
        // Each page takes three steps in order: the chunks, the CRC check, then programPage with
        // the page word.
        EXPECT_EQ(bootloader.sendPage(words), Protocol::answerOk);
        EXPECT_EQ(bootloader.checkCrc(words), Protocol::answerCrcOk);
        EXPECT_EQ(bootloader.send(complemented(Protocol::programPage, pageWord)), Protocol::answerOk);
    }
    // Pages 7 to 10 are erased instead of programmed, and they appear in operations as negative
    // numbers after the programmed 4, 5 and 6.
    for (std::uint32_t page = 7; page <= 10; ++page)
        EXPECT_EQ(bootloader.send(complemented(Protocol::eraseEmptyPage, page)), Protocol::answerOk);
    EXPECT_EQ(bootloader.send(complemented(Protocol::writeFirmwareVersion, newVersion)), Protocol::answerOk);

    const auto flash = device.flash();
    EXPECT_EQ(flash.iv, (std::array<std::uint32_t, 4>{ 1, 2, 3, 4 }));
    for (const auto pageWord : pageWords)
        EXPECT_EQ(flash.pages[pageWord & 0x7F], pagePattern(pageWord));
    EXPECT_EQ(flash.bit31Flags[4], false);
    EXPECT_EQ(flash.bit31Flags[5], true);
    EXPECT_EQ(flash.bit31Flags[6], false);
    for (int page = 7; page <= 10; ++page)
        EXPECT_TRUE(flash.isErased(page));
    // Page 11 is neither programmed nor erased, so it keeps the old firmware's content.
    EXPECT_EQ(flash.pages[11], oldFirmwarePage(11));
    EXPECT_EQ(flash.pages[0][0], 0xB0070000u) << "the bootloader's own pages stay";
    EXPECT_EQ(flash.operations, (std::vector<int>{ 4, 5, 6, -7, -8, -9, -10 }));
    EXPECT_EQ(flash.recordedVersion, newVersion);

    EXPECT_EQ(bootloader.send(request(Protocol::queryFirmwareVersion)), Protocol::checkedAnswer(newVersion));
}

TEST(SimulatedBootloader, RestartStartsTheFirmwareWithTheRecordedVersion)
{
    SimulatedDevice device(bootloaderSettings());
    BootloaderClient bootloader(device);
    // 0x0203 is later reported over MIDI as 3, 0, 2, 0, in the same nibble order as the identify
    // reply.
    EXPECT_EQ(bootloader.send(complemented(Protocol::writeFirmwareVersion, 0x0203)), Protocol::answerOk);

    EXPECT_EQ(bootloader.send(request(Protocol::restartToFirmware)), Protocol::answerOk);
    device.usbAnswerCollected();

    // The firmware that comes up answers identify with the version just recorded.
    ASSERT_TRUE(device.waitUntilPresent(DeviceMode::firmware, settleTime));
    const auto replies = device.handleMidiMessage(SysExProtocol::identifyRequest);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], (Bytes{ 0xF0, 1, 0, 0, 0, 3, 0, 2, 0, 0xF7 }));
}

TEST(SimulatedBootloader, RestartWithoutARecordedVersionStaysInTheBootloader)
{
    SimulatedDevice device(bootloaderSettings());
    BootloaderClient bootloader(device);
    EXPECT_EQ(bootloader.send(request(Protocol::eraseFirmwareVersion)), Protocol::answerOk);
    EXPECT_EQ(bootloader.send(request(Protocol::queryFirmwareVersion)), Protocol::checkedAnswer(0xFFFF));

    EXPECT_EQ(bootloader.send(request(Protocol::restartToFirmware)), Protocol::answerOk);
    device.usbAnswerCollected();

    // A restart is counted, but the device comes back in the bootloader because no version is
    // recorded.
    EXPECT_EQ(device.restartCount(), 1);
    EXPECT_TRUE(device.waitUntilPresent(DeviceMode::bootloader, settleTime));
    EXPECT_FALSE(device.midiPortsPresent());
}

TEST(SimulatedBootloader, ReportsItsModelOrTheCorruptOne)
{
    SimulatedDevice pendulo(bootloaderSettings());
    EXPECT_EQ(BootloaderClient(pendulo).send(request(Protocol::queryModel)), 0xFFFE0001u);

    auto settings = bootloaderSettings();
    // Replaces the value the model query reports; the answer keeps its checked form.
    settings.bootloaderReportedModel = 16;
    SimulatedDevice corrupt(settings);
    EXPECT_EQ(BootloaderClient(corrupt).send(request(Protocol::queryModel)), Protocol::checkedAnswer(16));
}

TEST(SimulatedBootloader, CrcOfTheAssembledPageDecidesTheAnswer)
{
    SimulatedDevice device(bootloaderSettings());
    BootloaderClient bootloader(device);
    const auto words = pagePattern(9);
    ASSERT_EQ(bootloader.sendPage(words), Protocol::answerOk);

    EXPECT_EQ(bootloader.checkCrc(words), Protocol::answerCrcOk);
    auto other = words;
    // One flipped bit in word 200 changes the CRC, so the second check fails. programPage looks at
    // that last check, though the page itself was assembled correctly.
    other[200] ^= 1;
    EXPECT_EQ(bootloader.checkCrc(other), Protocol::answerCrcBad);
    EXPECT_EQ(bootloader.send(complemented(Protocol::programPage, 9)), BootloaderLogic::answerRefused)
        << "a page whose last check failed is not programmed";
    EXPECT_EQ(device.flash().pages[9], oldFirmwarePage(9));
}

TEST(SimulatedBootloader, RefusesWhatItCannotTake)
{
    SimulatedDevice device(bootloaderSettings());
    BootloaderClient bootloader(device);
    // Byte 3 is the top byte of the little-endian command word, byte 8 is the first byte of the
    // complement after command and value, and the last IV complement is 4 instead of ~4.
    auto badFraming = request(Protocol::eraseFirmwareVersion);
    badFraming[3] ^= 0x01;
    auto badComplement = complemented(Protocol::eraseEmptyPage, 20);
    badComplement[8] ^= 0x01;
    auto badIv = request(Protocol::sendIvCommand, { 1, 2, 3, 4, ~1u, ~2u, ~3u, 4 });
    // Besides spoiled framing, complements and IV: erasing page 3 or 128, programPage 10 with no
    // checked page behind it, a version above 16 bits, a first chunk with just two words, the
    // unknown command 0x55 and two bytes that are no word.
    const Bytes refused[] = {
        badFraming,
        badComplement,
        badIv,
        complemented(Protocol::eraseEmptyPage, 3),
        complemented(Protocol::eraseEmptyPage, 128),
        complemented(Protocol::programPage, 10),
        complemented(Protocol::writeFirmwareVersion, 0x10000),
        request(Protocol::pageDataChunk, { 1, 2 }),
        request(0x55),
        Bytes{ 0xA5, 0x21 },
    };
    for (const auto& bytes : refused)
        EXPECT_EQ(bootloader.send(bytes), BootloaderLogic::answerRefused);
    // Nothing refused touches the flash: the version is still the settings' default, and no page
    // was programmed or erased.
    EXPECT_EQ(device.flash().recordedVersion, DeviceSettings{}.firmwareVersion);
    EXPECT_TRUE(device.flash().operations.empty());
}

TEST(SimulatedDeviceFaults, HitTheRequestsTheyMatch)
{
    SimulatedDevice device(bootloaderSettings());
    BootloaderClient bootloader(device);
    // atRequestIndex counts every request from 0, so index 1 is the second erase. The queryModel
    // fault hits two requests and the version-query fault only the first.
    device.addFault(Fault(FaultKind::wrongAnswer).atRequestIndex(1).answering(0x12));
    device.addFault(Fault(FaultKind::badComplement).onCommand(Protocol::queryModel).repeated(2));
    device.addFault(Fault(FaultKind::noAnswer).onCommand(Protocol::queryFirmwareVersion));

    EXPECT_EQ(bootloader.send(request(Protocol::eraseFirmwareVersion)), Protocol::answerOk);
    EXPECT_EQ(bootloader.send(request(Protocol::eraseFirmwareVersion)), 0x12u);
    // A spoiled complement leaves 1u, without the upper half of 0xFFFE0001u.
    EXPECT_EQ(bootloader.send(request(Protocol::queryModel)), 1u);
    EXPECT_EQ(bootloader.send(request(Protocol::queryModel)), 1u);
    EXPECT_EQ(bootloader.send(request(Protocol::queryModel)), 0xFFFE0001u);
    EXPECT_EQ(bootloader.send(request(Protocol::queryFirmwareVersion)), std::nullopt);
    EXPECT_EQ(bootloader.send(request(Protocol::queryFirmwareVersion)), Protocol::checkedAnswer(0xFFFF));

    const auto log = device.requestLog();
    // Each of the seven requests is logged with the fault it hit. The noAnswer entry has no
    // answer, and the version query after it hit no fault.
    ASSERT_EQ(log.size(), 7u);
    EXPECT_EQ(log[1].fault, FaultKind::wrongAnswer);
    EXPECT_EQ(log[5].fault, FaultKind::noAnswer);
    EXPECT_FALSE(log[5].answer);
    EXPECT_FALSE(log[6].fault);
}

TEST(SimulatedDeviceFaults, CrcMismatchAnswersD7ForAGoodPage)
{
    SimulatedDevice device(bootloaderSettings());
    BootloaderClient bootloader(device);
    // The fault spoils only the next CRC check: the chunks before it still answer OK and the
    // second check passes.
    device.addFault(Fault(FaultKind::crcMismatch));
    const auto words = pagePattern(12);
    ASSERT_EQ(bootloader.sendPage(words), Protocol::answerOk);
    EXPECT_EQ(bootloader.checkCrc(words), Protocol::answerCrcBad);
    EXPECT_EQ(bootloader.checkCrc(words), Protocol::answerCrcOk);
}

TEST(SimulatedDeviceFaults, TransportFaultsTellTheTransport)
{
    SimulatedDevice device(bootloaderSettings());
    device.addFault(Fault(FaultKind::writeTimeout).atRequestIndex(0));
    device.addFault(Fault(FaultKind::shortAnswer).atRequestIndex(1));
    device.addFault(Fault(FaultKind::unplug).atRequestIndex(2));

    const auto query = request(Protocol::queryModel);
    const auto stalled = device.handleUsbRequest(Channel::bootloader, query);
    // The transport learns that the write never finished; the next request's answer is cut to two
    // bytes.
    EXPECT_FALSE(stalled.writeCompletes);
    EXPECT_EQ(device.handleUsbRequest(Channel::bootloader, query).answer, (Bytes{ 0x01, 0x00 }));
    const auto unplugged = device.handleUsbRequest(Channel::bootloader, query);
    EXPECT_TRUE(unplugged.unplugWhileAnswerAwaited);
    EXPECT_FALSE(unplugged.answer);
    // The unplug fault detaches the device while its answer is awaited. plugIn brings it back in
    // firmware mode, though it was built to start in the bootloader.
    EXPECT_FALSE(device.isAttached());

    device.plugIn();
    EXPECT_TRUE(device.isPresent());
    EXPECT_EQ(device.mode(), DeviceMode::firmware);
}

TEST(SimulatedDeviceFaults, PowerLossRestartsIntoTheBootloaderKeepingTheFlash)
{
    SimulatedDevice device(bootloaderSettings());
    BootloaderClient bootloader(device);
    const auto words = pagePattern(30);
    ASSERT_EQ(bootloader.sendPage(words), Protocol::answerOk);
    ASSERT_EQ(bootloader.checkCrc(words), Protocol::answerCrcOk);
    ASSERT_EQ(bootloader.send(complemented(Protocol::programPage, 30)), Protocol::answerOk);
    ASSERT_EQ(bootloader.send(request(Protocol::eraseFirmwareVersion)), Protocol::answerOk);
    // The page programmed and the version erased before the fault are unchanged after the restart.
    device.addFault(Fault(FaultKind::powerLoss));

    // With no matcher, the power loss hits the next request whatever its command, and that request
    // gets no answer.
    EXPECT_EQ(bootloader.send(request(Protocol::queryModel)), std::nullopt);

    EXPECT_EQ(device.restartCount(), 1);
    EXPECT_TRUE(device.waitUntilPresent(DeviceMode::bootloader, settleTime));
    EXPECT_EQ(device.flash().pages[30], words);
    EXPECT_FALSE(device.recordedVersion());
}

TEST(SimulatedDeviceFaults, MidiFaults)
{
    DeviceSettings settings;
    settings.reenumerationDelay = std::chrono::milliseconds(5);
    SimulatedDevice device(settings);
    // A fault limited to the MIDI channel hits only the next MIDI message, and the repeat is
    // answered.
    device.addFault(Fault(FaultKind::noAnswer).onChannel(Channel::midi));
    EXPECT_TRUE(device.handleMidiMessage(SysExProtocol::identifyRequest).empty());
    EXPECT_EQ(device.handleMidiMessage(SysExProtocol::identifyRequest).size(), 1u);

    device.addFault(Fault(FaultKind::lateAnswer).onChannel(Channel::midi).after(std::chrono::milliseconds(800)));
    // answerMidiMessage returns the messages together with the delay after which they are due. The
    // lateAnswer fault sets 800 ms once, and the next call has no delay.
    const auto late = device.answerMidiMessage(SysExProtocol::identifyRequest);
    EXPECT_EQ(late.messages.size(), 1u);
    EXPECT_EQ(late.delay, std::chrono::milliseconds(800));
    EXPECT_EQ(device.answerMidiMessage(SysExProtocol::identifyRequest).delay, std::chrono::milliseconds(0));

    // onCommand matches the SysEx identify command here. Power loss drops the MIDI ports, and the
    // device comes back in the bootloader.
    device.addFault(Fault(FaultKind::powerLoss).onCommand(SysExProtocol::identifyCommand));
    EXPECT_TRUE(device.handleMidiMessage(SysExProtocol::identifyRequest).empty());
    EXPECT_FALSE(device.midiPortsPresent());
    EXPECT_TRUE(device.waitUntilPresent(DeviceMode::bootloader, settleTime));
}
