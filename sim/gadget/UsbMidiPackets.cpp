/*
 * Converts SysEx messages to and from four-byte USB-MIDI packets. Packing cuts a message into
 * chunks of up to three bytes, and puts a code-index byte before each chunk. Reading buffers raw
 * bytes until whole packets are present, then collects each packet's MIDI bytes into a message
 * that runs from F0 to F7. The reader keeps its partial packet and its partial message between
 * feed calls, so a transfer may split the bytes anywhere.
 */
#include "sim/gadget/UsbMidiPackets.h"

#include <algorithm>

namespace Varnel::Sim
{
namespace
{
constexpr std::uint8_t sysExStartsOrContinues = 0x4;
constexpr std::uint8_t sysExEndsWithOneByte = 0x5;
constexpr std::uint8_t sysExEndsWithTwoBytes = 0x6;
constexpr std::uint8_t sysExEndsWithThreeBytes = 0x7;
constexpr std::uint8_t sysExStart = 0xF0;
constexpr std::uint8_t sysExEnd = 0xF7;

// MIDI bytes a SysEx packet carries, by its code index; 0 for other packets.
std::size_t sysExBytesIn(std::uint8_t codeIndex)
{
    switch (codeIndex)
    {
    case sysExStartsOrContinues: return 3;
    case sysExEndsWithOneByte: return 1;
    case sysExEndsWithTwoBytes: return 2;
    case sysExEndsWithThreeBytes: return 3;
    default: return 0;
    }
}
} // namespace

std::vector<std::uint8_t> sysExToUsbMidiPackets(std::span<const std::uint8_t> message)
{
    std::vector<std::uint8_t> packets;
    for (std::size_t start = 0; start < message.size(); start += 3)
    {
        // A 7-byte message gives chunks at offsets 0, 3 and 6 with counts 3, 3 and 1, so the code
        // indices are 0x4, 0x4 and then 0x5 + 1 - 1 = 0x5.
        const auto count = std::min<std::size_t>(3, message.size() - start);
        const bool last = start + count == message.size();
        const auto codeIndex =
            last ? static_cast<std::uint8_t>(sysExEndsWithOneByte + count - 1) : sysExStartsOrContinues;
        packets.push_back(codeIndex);
        // A short final chunk is padded with zeros so that every packet stays four bytes.
        for (std::size_t i = 0; i < 3; ++i)
            packets.push_back(i < count ? message[start + i] : 0);
    }
    return packets;
}

std::vector<std::vector<std::uint8_t>> UsbMidiSysExReader::feed(std::span<const std::uint8_t> bytes)
{
    pendingBytes.insert(pendingBytes.end(), bytes.begin(), bytes.end());
    std::vector<std::vector<std::uint8_t>> completed;
    std::size_t offset = 0;
    // Stops at the last whole packet: with 10 bytes pending, offset ends at 8 and the 2 leftover
    // bytes wait for the next call.
    for (; offset + usbMidiPacketBytes <= pendingBytes.size(); offset += usbMidiPacketBytes)
        takePacket(std::span(pendingBytes).subspan(offset).first<usbMidiPacketBytes>(), completed);
    pendingBytes.erase(pendingBytes.begin(), pendingBytes.begin() + static_cast<std::ptrdiff_t>(offset));
    return completed;
}

void UsbMidiSysExReader::takePacket(std::span<const std::uint8_t, usbMidiPacketBytes> packet,
                                    std::vector<std::vector<std::uint8_t>>& completed)
{
    // The low nibble is the code index; the cable number in the high nibble is ignored, so packets
    // from any cable are read. Other code indices give a count of 0, and the packet adds nothing.
    const auto count = sysExBytesIn(packet[0] & 0x0F);
    for (std::size_t i = 1; i <= count; ++i)
    {
        const auto byte = packet[i];
        // An F0 throws away any unfinished message and starts a new one.
        if (byte == sysExStart)
        {
            message.clear();
            inMessage = true;
        }
        // Bytes read before any F0 are skipped.
        if (!inMessage)
            continue;
        message.push_back(byte);
        if (byte == sysExEnd)
        {
            completed.push_back(std::move(message));
            message.clear();
            inMessage = false;
        }
    }
}
} // namespace Varnel::Sim
