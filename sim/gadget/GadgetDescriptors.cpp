/*
 * Builds the byte images that GadgetFS and the host read for one appearance of the instrument: the
 * full-speed and high-speed configuration descriptors, the device descriptor, the string
 * descriptors and one enable record per endpoint. gadgetShapeOf calls configuration twice,
 * changing only the bulk packet size, and joins both results with the device descriptor behind a
 * 32-bit tag to form the device file image. Every multi-byte field goes through append16 or
 * append32, low byte first. Endpoint one's pipe always comes first in the pipe list, and the
 * vendor endpoints follow it only for firmware with the vendor interface.
 */
#include "sim/gadget/GadgetDescriptors.h"

#include "model/DeviceType.h"
#include "usb/UsbProtocol.h"

namespace Varnel::Sim
{
namespace
{
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t deviceType = 1;
constexpr std::uint8_t configurationType = 2;
constexpr std::uint8_t stringType = 3;
constexpr std::uint8_t interfaceType = 4;
constexpr std::uint8_t endpointType = 5;
constexpr std::uint8_t hidType = 0x21;
constexpr std::uint8_t classInterfaceType = 0x24;
constexpr std::uint8_t classEndpointType = 0x25;
constexpr std::uint8_t bulk = 2;
constexpr std::uint8_t interrupt = 3;
constexpr std::uint16_t fullSpeedPacket = 64;
constexpr std::uint16_t highSpeedPacket = 512;
constexpr std::uint8_t midiOutEndpoint = 0x01;
constexpr std::uint8_t midiInEndpoint = 0x81;
constexpr std::uint8_t hidEndpoint = 0x84;
// Each tag is written as the first four bytes of a record: tag 0 leads the device file image and
// tag 1 leads each endpoint's enable record.
constexpr std::uint32_t configurationTag = 0;
constexpr std::uint32_t endpointTag = 1;

// Little-endian, as descriptors need it: 0x0200 becomes the bytes 0x00, 0x02.
void append16(Bytes& bytes, std::uint16_t value)
{
    bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Two halves, low half first, so 1 becomes 01 00 00 00.
void append32(Bytes& bytes, std::uint32_t value)
{
    append16(bytes, static_cast<std::uint16_t>(value & 0xFFFF));
    append16(bytes, static_cast<std::uint16_t>(value >> 16));
}

// A nine-byte interface descriptor with alternate setting 0 and no string index.
void appendInterface(Bytes& bytes, std::uint8_t number, std::uint8_t endpoints, std::uint8_t interfaceClass,
                     std::uint8_t subClass)
{
    bytes.insert(bytes.end(), { 9, interfaceType, number, 0, endpoints, interfaceClass, subClass, 0, 0 });
}

// The standard endpoint descriptor; audio-class endpoints carry two more
// bytes (refresh, synch address).
void appendEndpoint(Bytes& bytes, std::uint8_t address, std::uint8_t type, std::uint16_t packet, bool audio = false)
{
    // The byte after the packet size is the polling interval: 4 for interrupt endpoints and 0 for
    // bulk endpoints.
    bytes.insert(bytes.end(), { static_cast<std::uint8_t>(audio ? 9 : 7), endpointType, address, type });
    append16(bytes, packet);
    bytes.push_back(type == interrupt ? 4 : 0);
    if (audio)
        bytes.insert(bytes.end(), { 0, 0 });
}

// AudioControl (interface 0, naming interface 1 as its streaming interface)
// and MIDIStreaming (interface 1) with one embedded and one external jack
// each way, as a single-port USB-MIDI instrument has them.
void appendUsbMidi(Bytes& bytes, std::uint16_t packet)
{
    // AudioControl has no endpoints of its own, so its endpoint count is 0.
    appendInterface(bytes, 0, 0, 0x01, 0x01);
    bytes.insert(bytes.end(), { 9, classInterfaceType, 0x01, 0x00, 0x01, 9, 0, 1, 1 });

    appendInterface(bytes, 1, 2, 0x01, 0x03);
    const Bytes jacks{ 6,
                       classInterfaceType,
                       0x02,
                       0x01,
                       1,
                       0,
                       6,
                       classInterfaceType,
                       0x02,
                       0x02,
                       2,
                       0,
                       9,
                       classInterfaceType,
                       0x03,
                       0x01,
                       3,
                       1,
                       2,
                       1,
                       0,
                       9,
                       classInterfaceType,
                       0x03,
                       0x02,
                       4,
                       1,
                       1,
                       1,
                       0 };
    // The endpoints are built in a buffer of their own so their size can go into the header's
    // total before they are appended.
    Bytes endpoints;
    appendEndpoint(endpoints, midiOutEndpoint, bulk, packet, true);
    endpoints.insert(endpoints.end(), { 5, classEndpointType, 0x01, 1, 1 });
    appendEndpoint(endpoints, midiInEndpoint, bulk, packet, true);
    endpoints.insert(endpoints.end(), { 5, classEndpointType, 0x01, 1, 3 });
    // The total counts the seven-byte header, the jacks and the endpoints: 7 + 30 + (9 + 5 + 9 +
    // 5) = 65.
    const auto total = static_cast<std::uint16_t>(7 + jacks.size() + endpoints.size());
    bytes.insert(bytes.end(), { 7, classInterfaceType, 0x01, 0x00, 0x01 });
    append16(bytes, total);
    bytes.insert(bytes.end(), jacks.begin(), jacks.end());
    bytes.insert(bytes.end(), endpoints.begin(), endpoints.end());
}

// The functions between MIDI and the vendor interface: a firmware-upgrade
// runtime interface and a HID interface, neither of which the tool uses.
void appendOtherFunctions(Bytes& bytes, std::uint16_t packet)
{
    appendInterface(bytes, 2, 0, 0xFE, 0x01);
    appendInterface(bytes, 3, 1, 0x03, 0x00);
    bytes.insert(bytes.end(), { 9, hidType, 0x11, 0x01, 0, 1, 0x22, 22, 0 });
    // The interrupt endpoint takes 64 bytes in the high-speed configuration and 8 in the
    // full-speed one, chosen by the bulk packet size passed in.
    appendEndpoint(bytes, hidEndpoint, interrupt, static_cast<std::uint16_t>(packet == highSpeedPacket ? 64 : 8));
}

// Builds the body first so that the header can carry its length. For example, the bootloader body
// is one interface and two endpoints, 9 + 7 + 7 = 23 bytes, so the total length is 9 + 23 = 32.
Bytes configuration(const DeviceSettings& settings, DeviceMode mode, std::uint16_t packet)
{
    Bytes body;
    std::uint8_t interfaces = 1;
    if (mode == DeviceMode::bootloader)
    {
        appendInterface(body, 0, 2, UsbProtocol::interfaceClassVendor, 0);
        appendEndpoint(body, UsbProtocol::bootloaderOutEndpoint, bulk, packet);
        appendEndpoint(body, UsbProtocol::bootloaderInEndpoint, bulk, packet);
    }
    else
    {
        appendUsbMidi(body, packet);
        interfaces = 2;
        // Interfaces 2 to 4 are added only together, which raises the interface count from 2 to 5.
        if (settings.vendorInterface)
        {
            appendOtherFunctions(body, packet);
            appendInterface(body, 4, 2, UsbProtocol::interfaceClassVendor, 0);
            appendEndpoint(body, UsbProtocol::vendorOutEndpoint, bulk, packet);
            appendEndpoint(body, UsbProtocol::vendorInEndpoint, bulk, packet);
            interfaces = 5;
        }
    }
    Bytes bytes{ 9, configurationType };
    append16(bytes, static_cast<std::uint16_t>(9 + body.size()));
    // The interface count comes first, then configuration value 1.
    bytes.insert(bytes.end(), { interfaces, 1, 0, 0x80, 50 });
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

// An 18-byte descriptor whose string indexes 1, 2 and 3 point at shape.strings in order, and whose
// last byte gives one configuration.
Bytes deviceDescriptor(std::uint16_t productId)
{
    Bytes bytes{ 18, deviceType };
    append16(bytes, 0x0200);
    bytes.insert(bytes.end(), { 0, 0, 0, 64 });
    append16(bytes, UsbProtocol::vendorId);
    append16(bytes, productId);
    append16(bytes, 0x0100);
    bytes.insert(bytes.end(), { 1, 2, 3, 1 });
    return bytes;
}

// 4 + 7 + 7 = 18 bytes: the tag, then the same address described as bulk at 64 and at 512 bytes.
GadgetEndpoint endpoint(std::string fileName, std::uint8_t address)
{
    GadgetEndpoint result{ std::move(fileName), address, {} };
    append32(result.enableBytes, endpointTag);
    appendEndpoint(result.enableBytes, address, bulk, fullSpeedPacket);
    appendEndpoint(result.enableBytes, address, bulk, highSpeedPacket);
    return result;
}

// dummy_hcd routes by the address enabled, not by the file's name; the
// numbered files serve endpoint 1, the address-free ones any other.
GadgetPipe endpointOnePipe()
{
    return { endpoint("ep1out-bulk", 0x01), endpoint("ep1in-bulk", 0x81) };
}
} // namespace

GadgetShape gadgetShapeOf(const DeviceSettings& settings, DeviceMode mode, const std::string& serialNumber)
{
    GadgetShape shape;
    const bool bootloader = mode == DeviceMode::bootloader;
    shape.fullSpeedConfiguration = configuration(settings, mode, fullSpeedPacket);
    shape.highSpeedConfiguration = configuration(settings, mode, highSpeedPacket);
    shape.deviceDescriptor = deviceDescriptor(bootloader ? settings.bootloaderProductId : settings.firmwareProductId);
    // The device file image starts with tag 0, followed by the three parts in the order the loop
    // below appends them.
    append32(shape.deviceFileBytes, configurationTag);
    for (const auto* part : { &shape.fullSpeedConfiguration, &shape.highSpeedConfiguration, &shape.deviceDescriptor })
        shape.deviceFileBytes.insert(shape.deviceFileBytes.end(), part->begin(), part->end());

    const auto product = deviceTypeName(settings.model).toStdString();
    // The order must stay maker, product, serial, because stringDescriptor maps index n to
    // strings[n - 1].
    shape.strings = { "Varnel", bootloader ? product + " Bootloader" : product, serialNumber };
    // Endpoint one serves the bootloader interface in bootloader mode and MIDI in firmware mode;
    // only the vendor pipe depends on the settings.
    shape.pipes.push_back(endpointOnePipe());
    if (!bootloader && settings.vendorInterface)
        shape.pipes.push_back(
            { endpoint("ep-aout", UsbProtocol::vendorOutEndpoint), endpoint("ep-bin", UsbProtocol::vendorInEndpoint) });
    return shape;
}

// Each character becomes its low byte followed by a zero byte. For example, "Varnel" has 6
// characters, giving a length byte of 2 + 12 = 14.
std::vector<std::uint8_t> stringDescriptor(const GadgetShape& shape, int index)
{
    if (index == 0)
        return { 4, stringType, 0x09, 0x04 };
    // Any index beyond 0 and 1 to strings.size() gives an empty result, which means there is no
    // such string.
    if (index < 1 || index > static_cast<int>(shape.strings.size()))
        return {};
    const auto& text = shape.strings[static_cast<std::size_t>(index - 1)];
    Bytes bytes{ static_cast<std::uint8_t>(2 + 2 * text.size()), stringType };
    for (const char c : text)
        append16(bytes, static_cast<std::uint8_t>(c));
    return bytes;
}
} // namespace Varnel::Sim
