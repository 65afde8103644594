/*
 * Builds the raw descriptor image a host reads for one device appearance: an 18-byte device
 * descriptor, then one configuration descriptor followed by each interface descriptor and that
 * interface's endpoint descriptors. Interface numbers come from their order in the shape, every
 * endpoint is declared bulk with 512-byte packets, and the configuration's total length is written
 * in last.
 */
#include "sim/usb/UsbDescriptors.h"

namespace Varnel::Sim
{
namespace
{
constexpr std::uint8_t deviceDescriptorType = 1;
constexpr std::uint8_t configurationDescriptorType = 2;
constexpr std::uint8_t interfaceDescriptorType = 4;
constexpr std::uint8_t endpointDescriptorType = 5;
constexpr std::uint8_t bulkTransferType = 2;
constexpr std::uint16_t highSpeedBulkPacketSize = 512;

// Writes the value little-endian, as USB descriptors require: 0x0200 becomes 0x00 then 0x02.
void append16(std::vector<std::uint8_t>& bytes, std::uint16_t value)
{
    bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}
} // namespace

std::vector<std::uint8_t> descriptorBytes(const DeviceShape& shape)
{
    std::vector<std::uint8_t> bytes{ 18, deviceDescriptorType };
    append16(bytes, 0x0200); // USB 2.0
    bytes.insert(bytes.end(), { 0, 0, 0, 64 });
    append16(bytes, shape.vendorId);
    append16(bytes, shape.productId);
    append16(bytes, 0x0100);
    bytes.insert(bytes.end(), { 0, 0, 0, 1 }); // no strings, one configuration

    // Remembered so the total-length field, left as two zeros here, can be filled in once every
    // nested descriptor is appended.
    const std::size_t configurationStart = bytes.size();
    bytes.insert(bytes.end(), { 9, configurationDescriptorType, 0, 0,
                                static_cast<std::uint8_t>(shape.interfaces.size()), 1, 0, 0x80, 50 });
    std::uint8_t number = 0;
    for (const auto& interface : shape.interfaces)
    {
        bytes.insert(bytes.end(),
                     { 9, interfaceDescriptorType, number++, 0, static_cast<std::uint8_t>(interface.endpoints.size()),
                       interface.interfaceClass, interface.interfaceSubClass, 0, 0 });
        for (const auto& endpoint : interface.endpoints)
        {
            bytes.insert(bytes.end(), { 7, endpointDescriptorType, endpoint.address, bulkTransferType });
            append16(bytes, highSpeedBulkPacketSize);
            bytes.push_back(0);
        }
    }
    // Counts from the configuration descriptor's first byte: one interface with two endpoints
    // gives 9 + 9 + 2 × 7 = 32, stored as 0x20 0x00.
    const auto totalLength = static_cast<std::uint16_t>(bytes.size() - configurationStart);
    bytes[configurationStart + 2] = static_cast<std::uint8_t>(totalLength & 0xFF);
    bytes[configurationStart + 3] = static_cast<std::uint8_t>(totalLength >> 8);
    return bytes;
}
} // namespace Varnel::Sim
