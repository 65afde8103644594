/*
 * Drives BootloaderLink and VendorLink against simulated devices on the emulated USB bus, checking
 * the bytes they put on the wire, the results and support info they report, and how they recover.
 * Each fixture owns a UsbTestbed and a link; attach places a SimulatedDevice on the bus, and
 * faults queued with addFault make the device misbehave on a later exchange, optionally for one
 * command only. The checks read the device's request log for what was sent, and the link's public
 * fields such as lastUsbResult, lastAnswer and connected for what it concluded. Tests that change
 * the bus wait for waitUntilSettled before expecting the link to see the change.
 */
#include "model/ByteOrder.h"
#include "sim/usb/UsbTestbed.h"
#include "usb/UsbLinks.h"

#include <gtest/gtest.h>
#include <libusb.h>

#include <numeric>

using namespace Varnel;
using namespace Varnel::Sim;
namespace Protocol = Varnel::UsbProtocol;

namespace
{
using Bytes = std::vector<std::uint8_t>;
// Time-outs are the device's doing here, not the wait's: a short one keeps
// the cases quick without changing what libusb reports.
constexpr auto shortTimeout = std::chrono::milliseconds(150);

// Settings for a device that starts in bootloader mode under the given product ID, with a 10 ms
// re-enumeration delay; the two-device test passes its own IDs to tell the devices apart.
DeviceSettings bootloaderSettings(std::uint16_t productId = 0x57B0)
{
    DeviceSettings settings;
    settings.startMode = DeviceMode::bootloader;
    settings.bootloaderProductId = productId;
    settings.reenumerationDelay = std::chrono::milliseconds(10);
    return settings;
}

// Concatenates two byte vectors; first is taken by value so it can be extended and returned,
// letting an expected frame be written as header + payload.
Bytes operator+(Bytes first, const Bytes& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Encodes each word as four little-endian bytes, in order: bytesOf({ 1255 }) grows the vector to 4
// bytes and writes 0xE7, 0x04, 0x00, 0x00 into them.
Bytes bytesOf(std::initializer_list<std::uint32_t> words)
{
    Bytes bytes;
    for (const auto word : words)
    {
        bytes.resize(bytes.size() + 4);
        writeLittleEndian32(std::span(bytes).last(4), word);
    }
    return bytes;
}

// Fixture with one emulated bus and one bootloader link; the link is destroyed before the testbed
// because members go in reverse order of declaration.
class UsbLinkTest : public testing::Test
{
protected:
    // Puts a new simulated device on the bus and returns it, so the test can queue faults, unplug
    // it or read its request log.
    std::shared_ptr<SimulatedDevice> attach(const DeviceSettings& settings, UsbAttachOptions options = {})
    {
        auto device = std::make_shared<SimulatedDevice>(settings);
        testbed.attach(device, options);
        return device;
    }

    // Attaches a default bootloader and connects the link. This first ensureConnected only opens
    // the device and logs no request, so later request-log counts start at zero; the transfer wait
    // is shortened only after connecting.
    std::shared_ptr<SimulatedDevice> attachBootloader()
    {
        auto device = attach(bootloaderSettings());
        EXPECT_EQ(link.ensureConnected(), LinkResult::ok);
        link.setTransferTimeout(shortTimeout);
        return device;
    }

    // The bytes of the newest logged request, or an empty vector when the device has logged none.
    static Bytes lastRequest(const SimulatedDevice& device)
    {
        const auto log = device.requestLog();
        return log.empty() ? Bytes{} : log.back().bytes;
    }

    // Declared first: it must outlive every libusb context of the test.
    UsbTestbed testbed;
    // Not connected until a test calls ensureConnected or open; several tests also set its public
    // connected flag by hand.
    BootloaderLink link;
};
} // namespace

TEST_F(UsbLinkTest, CommandsGoOnTheWireAsFramedLittleEndianWords)
{
    auto device = attachBootloader();
    std::uint32_t answer = 0;

    EXPECT_EQ(link.sendCommandValue(Protocol::programPage, 100, answer), LinkResult::ok);
    // Each command byte follows a fixed byte, and the pair is followed by its complement pair:
    // 0xA5, 0x37 for programPage, then 0x5A = ~0xA5 and 0xC8 = ~0x37. The value 100 follows as
    // 0x00000064 and its complement 0xFFFFFF9B, both little-endian.
    EXPECT_EQ(lastRequest(*device), (Bytes{ 0xA5, 0x37, 0x5A, 0xC8, 0x64, 0, 0, 0, 0x9B, 0xFF, 0xFF, 0xFF }));

    const std::array<std::uint32_t, 4> iv{ 0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00 };
    EXPECT_EQ(link.sendIv(iv, answer), LinkResult::ok);
    EXPECT_EQ(answer, Protocol::answerOk);
    // The IV goes out as its four words followed by their four complements, 32 bytes after the
    // 4-byte header, and the device keeps what it received in flash().iv.
    EXPECT_EQ(lastRequest(*device), (Bytes{ 0xA5, 0x38, 0x5A, 0xC7 }
                                     + bytesOf({ 0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00, ~0x11223344u,
                                                 ~0x55667788u, ~0x99AABBCCu, ~0xDDEEFF00u })));
    EXPECT_EQ(device->flash().iv, iv);

    // Page words count up from 1000, so a word's position can be read back from its value.
    std::array<std::uint32_t, 256> page{};
    std::iota(page.begin(), page.end(), 1000u);
    // A full 256-word page yields a 64-byte request: the 4-byte header and 15 of the words.
    EXPECT_EQ(link.sendChunk(0x70, page, answer), LinkResult::ok);
    EXPECT_EQ(answer, Protocol::answerChunkOk);
    EXPECT_EQ(lastRequest(*device).size(), 64u);
    // From word 240 there are 16 words left and the request is still 64 bytes; its first data
    // word, at offset 4, is 1000 + 240 = 1240.
    EXPECT_EQ(link.sendChunk(0x80, std::span(page).subspan(15 * 16), answer), LinkResult::ok);
    EXPECT_EQ(lastRequest(*device).size(), 64u);
    const auto lastChunk = lastRequest(*device);
    EXPECT_EQ(readLittleEndian32(std::span(lastChunk).subspan(4)), 1000u + 15 * 16);
    // A one-word chunk goes out as header plus the single word 1255, and this chunk is answered
    // with answerOk instead of answerChunkOk.
    EXPECT_EQ(link.sendChunk(0x81, std::span(page).subspan(255), answer), LinkResult::ok);
    EXPECT_EQ(answer, Protocol::answerOk);
    EXPECT_EQ(lastRequest(*device), (Bytes{ 0xA5, 0x81, 0x5A, 0x7E } + bytesOf({ 1255 })));

    // A command without a value is only the 4-byte header, here for command 0x21.
    EXPECT_EQ(link.sendCommand(Protocol::eraseFirmwareVersion, answer), LinkResult::ok);
    EXPECT_EQ(lastRequest(*device), (Bytes{ 0xA5, 0x21, 0x5A, 0xDE }));
}

TEST_F(UsbLinkTest, QueryChecksTheComplementOfItsAnswer)
{
    auto device = attachBootloader();
    std::uint16_t value = 77;
    EXPECT_EQ(link.query(Protocol::queryModel, value), LinkResult::ok);
    EXPECT_EQ(value, 1);

    // The device still answers model 1, but with a complement that does not match, so query
    // rejects it.
    device->addFault(Fault(FaultKind::badComplement));
    value = 77;
    // A rejected answer leaves the caller's value untouched yet is kept in lastAnswer, which
    // supportInfo prints after the command: C=0x10 for queryModel, R=0x1.
    EXPECT_EQ(link.query(Protocol::queryModel, value), LinkResult::badAnswer);
    EXPECT_EQ(value, 77);
    EXPECT_EQ(link.lastAnswer, 1u);
    EXPECT_EQ(link.supportInfo(), " C=0x10 R=0x1");
    // badAnswer maps to the generic internal-error text with the support info in parentheses; the
    // doubled space comes from supportInfo's leading space.
    EXPECT_EQ(linkErrorMessage(LinkResult::badAnswer, link.supportInfo()),
              "An internal error happened (support info:  C=0x10 R=0x1)");
}

TEST_F(UsbLinkTest, AnAnswerTheCallerRefusesShowsCommandAndAnswer)
{
    auto device = attachBootloader();
    device->addFault(Fault(FaultKind::wrongAnswer).answering(0x12));
    std::uint32_t answer = 0;
    // sendCommand succeeds on any well-formed answer; judging 0x12 is left to the caller, and
    // linkErrorMessage with ok gives the text for such a refused answer.
    EXPECT_EQ(link.sendCommand(Protocol::eraseFirmwareVersion, answer), LinkResult::ok);
    EXPECT_EQ(answer, 0x12u);
    EXPECT_EQ(link.supportInfo(), " C=0x21 R=0x12");
    EXPECT_EQ(linkErrorMessage(LinkResult::ok, link.supportInfo()),
              "Unexpected response from the device (support info:  C=0x21 R=0x12)");
}

TEST_F(UsbLinkTest, NoAnswerTimesOutTheRead)
{
    auto device = attachBootloader();
    // The fault is bound to programPage, so the later eraseFirmwareVersion is answered normally.
    device->addFault(Fault(FaultKind::noAnswer).onCommand(Protocol::programPage));
    std::uint32_t answer = 5;
    // On a read time-out the answer is zeroed, the libusb code is kept in lastUsbResult and
    // answerValid is cleared, so supportInfo lists the error text and the command but no R= part.
    EXPECT_EQ(link.sendCommandValue(Protocol::programPage, 4, answer), LinkResult::timedOut);
    EXPECT_EQ(answer, 0u);
    EXPECT_EQ(link.lastUsbResult, LIBUSB_ERROR_TIMEOUT);
    EXPECT_FALSE(link.answerValid);
    EXPECT_EQ(link.supportInfo(), " E=Operation timed out C=0x37");
    EXPECT_EQ(linkErrorMessage(LinkResult::timedOut, link.supportInfo()),
              "Timed out while communicating with device, please check your USB connection (support info:  "
              "E=Operation timed out C=0x37)");
    // A time-out leaves the link open, unlike an unplug.
    EXPECT_TRUE(link.connected);

    EXPECT_EQ(link.sendCommand(Protocol::eraseFirmwareVersion, answer), LinkResult::ok)
        << "the link goes on after a time-out";
    EXPECT_EQ(answer, Protocol::answerOk);
}

// The bootloader answers in order through its IN endpoint. An answer that
// comes after its read timed out is read away before the next request and
// never taken for that request's answer; one that comes inside the wait is
// the answer. The waits are the product's (1000 ms), so a busy machine
// cannot move an answer from one side of them to the other.
TEST_F(UsbLinkTest, ALateAnswerIsNeverTakenForTheNextRequestsAnswer)
{
    auto device = attachBootloader();
    // This case needs the product's wait rather than shortTimeout, so the answer lands 200 ms
    // after the wait ends.
    link.setTransferTimeout(Protocol::transferTimeout);
    const auto late = Protocol::transferTimeout + std::chrono::milliseconds(200);
    device->addFault(Fault(FaultKind::lateAnswer).onCommand(Protocol::checkCrc).after(late));
    std::uint32_t answer = 0;
    // The wait times out; the answer arrives afterwards and is left in the IN endpoint.
    EXPECT_EQ(link.sendCommandValue(Protocol::checkCrc, 0x1234, answer), LinkResult::timedOut);

    EXPECT_EQ(link.sendCommand(Protocol::eraseFirmwareVersion, answer), LinkResult::ok);
    EXPECT_EQ(answer, Protocol::answerOk) << "not the late answer to checkCrc (0xD7)";
    // With no fault left, checkCrc for 0x1234 gets its ordinary answerCrcBad.
    EXPECT_EQ(link.sendCommandValue(Protocol::checkCrc, 0x1234, answer), LinkResult::ok);
    EXPECT_EQ(answer, Protocol::answerCrcBad);

    // 300 ms is well inside the 1000 ms wait, so this late answer is still taken as the answer.
    device->addFault(Fault(FaultKind::lateAnswer).onCommand(Protocol::checkCrc).after(std::chrono::milliseconds(300)));
    EXPECT_EQ(link.sendCommandValue(Protocol::checkCrc, 0x1234, answer), LinkResult::ok);
    EXPECT_EQ(answer, Protocol::answerCrcBad);
}

// A halted IN endpoint fails the request it ends; the halt is cleared, and
// the next request goes through.
TEST_F(UsbLinkTest, AStalledEndpointIsClearedForTheNextRequest)
{
    auto device = attachBootloader();
    device->addFault(Fault(FaultKind::stall).onCommand(Protocol::checkCrc));
    std::uint32_t answer = 0;
    // A stall on the answer read is reported as usbError with LIBUSB_ERROR_PIPE, not as a time-out
    // or a disconnect.
    EXPECT_EQ(link.sendCommandValue(Protocol::checkCrc, 0x1234, answer), LinkResult::usbError);
    EXPECT_EQ(link.lastUsbResult, LIBUSB_ERROR_PIPE);

    EXPECT_EQ(link.sendCommand(Protocol::eraseFirmwareVersion, answer), LinkResult::ok);
    EXPECT_EQ(answer, Protocol::answerOk);
}

TEST_F(UsbLinkTest, AWriteTimeOutKeepsThePreviousAnswerInTheSupportInfo)
{
    auto device = attachBootloader();
    std::uint32_t answer = 0;
    // Two checkCrc exchanges, the second forced to answerCrcOk, so the last answer the link holds
    // is answerCrcOk.
    EXPECT_EQ(link.sendCommandValue(Protocol::checkCrc, 0x1234, answer), LinkResult::ok);
    EXPECT_EQ(answer, Protocol::answerCrcBad);
    device->addFault(Fault(FaultKind::wrongAnswer).onCommand(Protocol::checkCrc).answering(Protocol::answerCrcOk));
    EXPECT_EQ(link.sendCommandValue(Protocol::checkCrc, 0x1234, answer), LinkResult::ok);
    EXPECT_EQ(answer, Protocol::answerCrcOk);

    // The write of programPage times out, so nothing new is read: the answer is zeroed, but
    // supportInfo still shows the earlier answer as R=0xc7 beside the new command 0x37.
    device->addFault(Fault(FaultKind::writeTimeout));
    EXPECT_EQ(link.sendCommandValue(Protocol::programPage, 4, answer), LinkResult::timedOut);
    EXPECT_EQ(answer, 0u);
    EXPECT_EQ(link.supportInfo(), " E=Operation timed out C=0x37 R=0xc7");
}

TEST_F(UsbLinkTest, AShortAnswerIsAnOtherError)
{
    auto device = attachBootloader();
    device->addFault(Fault(FaultKind::shortAnswer));
    std::uint32_t answer = 0;
    // An answer shorter than a full one is reported as usbError with the link's own
    // shortTransferResult code, which supportInfo renders as Other error.
    EXPECT_EQ(link.sendCommand(Protocol::eraseFirmwareVersion, answer), LinkResult::usbError);
    EXPECT_EQ(link.lastUsbResult, Protocol::shortTransferResult);
    EXPECT_EQ(link.supportInfo(), " E=Other error C=0x21");
    EXPECT_EQ(linkErrorMessage(LinkResult::usbError, link.supportInfo()),
              "An internal error happened (support info:  E=Other error C=0x21)");
}

TEST_F(UsbLinkTest, ALinkThatIsNotConnectedSendsNothing)
{
    // Attached, but the link is never connected.
    auto device = attach(bootloaderSettings());
    std::uint32_t answer = 9;
    // Without a connection the command is still recorded in lastCommand and the answer zeroed, but
    // nothing reaches the device.
    EXPECT_EQ(link.sendCommandValue(Protocol::eraseEmptyPage, 30, answer), LinkResult::disconnected);
    EXPECT_EQ(answer, 0u);
    EXPECT_EQ(link.lastCommand, Protocol::eraseEmptyPage);
    EXPECT_TRUE(device->requestLog().empty());
    EXPECT_EQ(link.supportInfo(), " C=0x20");
    std::uint16_t value = 3;
    // query on a closed link leaves value as it was.
    EXPECT_EQ(link.query(Protocol::queryModel, value), LinkResult::disconnected);
    EXPECT_EQ(value, 3);

    // With connected forced on but no handle, the call notices, reports disconnected and clears
    // the flag.
    link.connected = true;
    EXPECT_EQ(link.sendCommand(Protocol::eraseFirmwareVersion, answer), LinkResult::disconnected)
        << "connected without a handle";
    EXPECT_FALSE(link.connected);
    EXPECT_TRUE(device->requestLog().empty());
}

TEST_F(UsbLinkTest, UnplugWhileTheAnswerIsAwaitedClosesTheLink)
{
    auto device = attachBootloader();
    // The device drops off the bus after taking the request, while the link waits for its answer.
    device->addFault(Fault(FaultKind::unplug));
    std::uint32_t answer = 0;
    // LIBUSB_ERROR_NO_DEVICE closes the link and releases the handle; the request was logged once.
    EXPECT_EQ(link.sendCommand(Protocol::eraseFirmwareVersion, answer), LinkResult::disconnected);
    EXPECT_EQ(link.lastUsbResult, LIBUSB_ERROR_NO_DEVICE);
    EXPECT_FALSE(link.connected);
    EXPECT_FALSE(link.hasHandle());
    EXPECT_EQ(device->requestLog().size(), 1u);

    // Once closed, sendCommand does not reopen the device and sends nothing.
    EXPECT_EQ(link.sendCommand(Protocol::eraseFirmwareVersion, answer), LinkResult::disconnected);
    EXPECT_EQ(device->requestLog().size(), 1u);
    ASSERT_TRUE(testbed.waitUntilSettled());
    EXPECT_EQ(testbed.devicesOnBus(), 0);
    // With the bus empty, ensureConnected reports disconnected and a fresh open returns
    // LIBUSB_ERROR_NO_DEVICE.
    EXPECT_EQ(link.ensureConnected(), LinkResult::disconnected);
    EXPECT_EQ(link.open(), LIBUSB_ERROR_NO_DEVICE);
}

TEST_F(UsbLinkTest, UnplugBetweenRequestsFailsTheNextWrite)
{
    auto device = attachBootloader();
    // The device goes while the link is idle; the next write finds it gone, and the link closes as
    // after an unplug during the read.
    device->unplug();
    ASSERT_TRUE(testbed.waitUntilSettled());
    std::uint32_t answer = 0;
    EXPECT_EQ(link.sendCommand(Protocol::eraseFirmwareVersion, answer), LinkResult::disconnected);
    EXPECT_FALSE(link.connected);
    EXPECT_FALSE(link.hasHandle());
}

TEST_F(UsbLinkTest, EnsureConnectedChecksALiveLinkWithQueryModel)
{
    auto device = attachBootloader();
    // On a link already open, ensureConnected checks it with a single queryModel request.
    EXPECT_EQ(link.ensureConnected(), LinkResult::ok);
    EXPECT_EQ(device->requestLog().size(), 1u);
    EXPECT_EQ(device->requestLog().back().command, Protocol::queryModel);

    // When that check fails, ensureConnected reopens the device and still reports ok.
    device->addFault(Fault(FaultKind::badComplement));
    EXPECT_EQ(link.ensureConnected(), LinkResult::ok) << "a failed check opens the device anew";
    EXPECT_TRUE(link.connected);
    EXPECT_TRUE(link.hasHandle());
}

TEST_F(UsbLinkTest, DisconnectReleasesTheDevice)
{
    attachBootloader();
    // disconnect clears connected and releases the handle; later commands report disconnected
    // without reopening.
    link.disconnect();
    EXPECT_FALSE(link.connected);
    EXPECT_FALSE(link.hasHandle());
    std::uint32_t answer = 0;
    EXPECT_EQ(link.sendCommand(Protocol::restartToFirmware, answer), LinkResult::disconnected);
}

TEST_F(UsbLinkTest, TwoMatchingDevicesAreCountedAndTheFirstInLibusbsOrderIsOpened)
{
    // Two bootloaders that differ only by product ID, so the one opened can be identified.
    auto first = attach(bootloaderSettings(0xA1E4));
    auto second = attach(bootloaderSettings(0x57A0));

    // open returns 0 and counts both matches; connected is set by hand before the query, as in the
    // other tests that call open directly.
    EXPECT_EQ(link.open(), 0);
    link.connected = true;
    EXPECT_EQ(link.matchingDevices, 2);

    // libusb's own list decides which one is first.
    libusb_device** devices = nullptr;
    // A null context means libusb's default context; after the first entry's product ID is read,
    // the list is freed with its devices unreferenced.
    ASSERT_GE(libusb_get_device_list(nullptr, &devices), 2);
    libusb_device_descriptor descriptor{};
    libusb_get_device_descriptor(devices[0], &descriptor);
    libusb_free_device_list(devices, 1);
    const auto& expected = descriptor.idProduct == 0xA1E4 ? first : second;
    const auto& other = descriptor.idProduct == 0xA1E4 ? second : first;

    std::uint16_t model = 0;
    // Only the device first in that list receives the query.
    EXPECT_EQ(link.query(Protocol::queryModel, model), LinkResult::ok);
    EXPECT_EQ(expected->requestLog().size(), 1u);
    EXPECT_TRUE(other->requestLog().empty());

    // countDevices finds the same two devices and leaves lastUsbResult at 0.
    link.countDevices();
    EXPECT_EQ(link.matchingDevices, 2);
    EXPECT_EQ(link.lastUsbResult, 0);
}

TEST_F(UsbLinkTest, OnlyTheBootloaderShapeMatches)
{
    struct Case
    {
        const char* name;
        BootloaderInterfaceShape shape;
        std::optional<std::uint16_t> vendorId;
        bool matches;
    };
    // Swapped endpoints still match, so endpoint order does not matter; a single endpoint, another
    // interface class or another vendor ID give no match and LIBUSB_ERROR_NO_DEVICE.
    const Case cases[] = {
        { "standard", BootloaderInterfaceShape::standard, std::nullopt, true },
        { "endpoints swapped", BootloaderInterfaceShape::swappedEndpoints, std::nullopt, true },
        { "one endpoint", BootloaderInterfaceShape::oneEndpoint, std::nullopt, false },
        { "wrong class", BootloaderInterfaceShape::wrongClass, std::nullopt, false },
        { "another vendor", BootloaderInterfaceShape::standard, std::uint16_t{ 0x1234 }, false },
    };
    for (const auto& testCase : cases)
    {
        SCOPED_TRACE(testCase.name);
        UsbAttachOptions options;
        options.bootloaderShape = testCase.shape;
        options.vendorId = testCase.vendorId;
        auto device = attach(bootloaderSettings(), options);

        const int opened = link.open();
        EXPECT_EQ(opened, testCase.matches ? 0 : LIBUSB_ERROR_NO_DEVICE);
        EXPECT_EQ(link.matchingDevices, testCase.matches ? 1 : 0);
        if (testCase.matches)
        {
            link.connected = true;
            std::uint16_t model = 0;
            EXPECT_EQ(link.query(Protocol::queryModel, model), LinkResult::ok);
            EXPECT_EQ(model, 1);
        }
        // Each case ends with the link closed, the device unplugged and the bus settled, so the
        // next case sees only its own device.
        link.disconnect();
        device->unplug();
        ASSERT_TRUE(testbed.waitUntilSettled());
    }
}

TEST_F(UsbLinkTest, AnUnreadableConfigurationIsTheResultOfTheScan)
{
    UsbAttachOptions options;
    // The device reports configuration 2 as active, which the link cannot read.
    options.activeConfiguration = 2;
    attach(bootloaderSettings(), options);
    // The scan's LIBUSB_ERROR_NOT_FOUND is returned by open and kept in lastUsbResult, and
    // ensureConnected turns it into usbError instead of disconnected.
    const int opened = link.open();
    EXPECT_EQ(opened, LIBUSB_ERROR_NOT_FOUND);
    EXPECT_EQ(link.lastUsbResult, LIBUSB_ERROR_NOT_FOUND);
    EXPECT_EQ(link.matchingDevices, 0);
    EXPECT_EQ(link.ensureConnected(), LinkResult::usbError);
}

TEST_F(UsbLinkTest, TheFirmwareShapeDoesNotMatchTheBootloaderLink)
{
    // Default settings plus the vendor interface give the firmware shape, which the bootloader
    // link does not count.
    DeviceSettings settings;
    settings.vendorInterface = true;
    attach(settings);
    EXPECT_EQ(link.ensureConnected(), LinkResult::disconnected);
    EXPECT_EQ(link.matchingDevices, 0);
}

TEST_F(UsbLinkTest, RestartToFirmwareReEnumeratesTheDevice)
{
    DeviceSettings settings = bootloaderSettings();
    // The vendor interface is enabled so the firmware shape can be found once the device has
    // restarted.
    settings.vendorInterface = true;
    auto device = attach(settings);
    ASSERT_EQ(link.ensureConnected(), LinkResult::ok);
    std::uint32_t answer = 0;
    ASSERT_EQ(link.sendCommand(Protocol::restartToFirmware, answer), LinkResult::ok);
    EXPECT_EQ(answer, Protocol::answerOk);

    // After re-enumeration the old handle fails with disconnected, and ensureConnected finds no
    // bootloader.
    ASSERT_TRUE(device->waitUntilPresent(DeviceMode::firmware, std::chrono::seconds(2)));
    ASSERT_TRUE(testbed.waitUntilSettled());
    EXPECT_EQ(link.sendCommand(Protocol::queryModel, answer), LinkResult::disconnected)
        << "the old handle belongs to a device that is gone";
    EXPECT_EQ(link.ensureConnected(), LinkResult::disconnected);

    VendorLink vendor;
    std::uint16_t version = 0;
    DeviceType model = DeviceType::invalid;
    EXPECT_TRUE(vendor.identify(version, model));
    // identify reports the firmware version from the settings; firmwareVersion is dereferenced, so
    // it must hold a value here.
    EXPECT_EQ(version, *settings.firmwareVersion);
}

// Adds a VendorLink; the inherited bootloader link stays available for tests that switch the
// device between modes.
class VendorLinkTest : public UsbLinkTest
{
protected:
    // A device with firmware version 0x0283 and a 10 ms re-enumeration delay; withVendor false
    // leaves the vendor interface out.
    std::shared_ptr<SimulatedDevice> attachFirmware(DeviceType model = DeviceType::pendulo, bool withVendor = true)
    {
        DeviceSettings settings;
        settings.model = model;
        settings.firmwareVersion = 0x0283;
        settings.vendorInterface = withVendor;
        settings.reenumerationDelay = std::chrono::milliseconds(10);
        return attach(settings);
    }

    VendorLink vendor;
};

TEST_F(VendorLinkTest, IdentifiesModelAndVersion)
{
    attachFirmware(DeviceType::tocca2);
    std::uint16_t version = 0;
    DeviceType model = DeviceType::invalid;
    // identify connects on its own and reports the model and version the device was set up with.
    EXPECT_TRUE(vendor.identify(version, model));
    EXPECT_TRUE(vendor.connected);
    EXPECT_EQ(model, DeviceType::tocca2);
    EXPECT_EQ(version, 0x0283);
}

TEST_F(VendorLinkTest, EnsureConnectedPingsALiveLink)
{
    auto device = attachFirmware();
    // The first ensureConnected opens without sending; the second finds the link open and pings,
    // logging one request that is the single word vendorPing.
    EXPECT_TRUE(vendor.ensureConnected());
    EXPECT_TRUE(device->requestLog().empty()) << "opening alone sends nothing";
    EXPECT_TRUE(vendor.ensureConnected());
    ASSERT_EQ(device->requestLog().size(), 1u);
    EXPECT_EQ(device->requestLog()[0].bytes, bytesOf({ Protocol::vendorPing }));
    EXPECT_EQ(vendor.matchingDevices, 1);
    EXPECT_TRUE(vendor.exchange(Protocol::vendorPing));
}

TEST_F(VendorLinkTest, EnterBootloaderReEnumeratesAsTheBootloader)
{
    auto device = attachFirmware();
    // After vendorEnterBootloader the device comes back in bootloader mode and the bootloader link
    // connects to it.
    EXPECT_TRUE(vendor.exchange(Protocol::vendorEnterBootloader));

    ASSERT_TRUE(device->waitUntilPresent(DeviceMode::bootloader, std::chrono::seconds(2)));
    ASSERT_TRUE(testbed.waitUntilSettled());
    EXPECT_EQ(link.ensureConnected(), LinkResult::ok);
    std::uint16_t model = 0;
    EXPECT_EQ(link.query(Protocol::queryModel, model), LinkResult::ok);
    EXPECT_EQ(model, 1);
    EXPECT_FALSE(vendor.ensureConnected()) << "the vendor interface went with the firmware";
}

TEST_F(VendorLinkTest, AFirmwareWithoutTheVendorInterfaceIsNotFound)
{
    attachFirmware(DeviceType::pendulo, false);
    // Without the vendor interface nothing matches: ensureConnected, identify and exchange all
    // fail and the count stays 0.
    EXPECT_FALSE(vendor.ensureConnected());
    EXPECT_EQ(vendor.matchingDevices, 0);
    std::uint16_t version = 0;
    DeviceType model = DeviceType::invalid;
    EXPECT_FALSE(vendor.identify(version, model));
    EXPECT_FALSE(vendor.exchange(Protocol::vendorPing));
}

TEST_F(VendorLinkTest, AnAnswerOtherThan0x10IsRefused)
{
    auto device = attachFirmware();
    // exchange refuses an answer of 0x11.
    device->addFault(Fault(FaultKind::wrongAnswer).answering(0x11));
    EXPECT_FALSE(vendor.exchange(Protocol::vendorPing));
    // A short answer fails identify with shortTransferResult; the fault covers that one exchange,
    // so the next identify succeeds.
    device->addFault(Fault(FaultKind::shortAnswer));
    std::uint16_t version = 0;
    DeviceType model = DeviceType::invalid;
    EXPECT_FALSE(vendor.identify(version, model));
    EXPECT_EQ(vendor.lastUsbResult, Protocol::shortTransferResult);
    EXPECT_TRUE(vendor.identify(version, model));
}

TEST_F(VendorLinkTest, UnplugClosesTheVendorLink)
{
    auto device = attachFirmware();
    ASSERT_TRUE(vendor.ensureConnected());
    // An unplug during the ping makes exchange fail, clears connected and releases the handle.
    device->addFault(Fault(FaultKind::unplug));
    EXPECT_FALSE(vendor.exchange(Protocol::vendorPing));
    EXPECT_FALSE(vendor.connected);
    EXPECT_FALSE(vendor.hasHandle());
}
