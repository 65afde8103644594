#pragma once

// USB-MIDI event packets (four bytes each: cable and code index, then up to
// three MIDI bytes) as they travel on a MIDIStreaming interface's bulk
// endpoints. Only SysEx is carried: the instrument's firmware speaks nothing
// else over USB.
#include <cstdint>
#include <span>
#include <vector>

namespace Varnel::Sim
{
inline constexpr std::size_t usbMidiPacketBytes = 4;

// Packs one complete SysEx message (F0 ... F7) for cable 0: code index 0x4
// for every three bytes that do not end it, then 0x5, 0x6 or 0x7 for the
// packet holding F7 with one, two or three bytes.
std::vector<std::uint8_t> sysExToUsbMidiPackets(std::span<const std::uint8_t> message);

// Gathers SysEx messages from packets that may arrive split over several
// transfers. Packets of other code indices (and padding of zeros) are
// skipped; a message that starts anew before ending is dropped.
class UsbMidiSysExReader
{
public:
    // The messages completed by these bytes, in order. A trailing partial
    // packet is kept for the next call.
    std::vector<std::vector<std::uint8_t>> feed(std::span<const std::uint8_t> bytes);

private:
    void takePacket(std::span<const std::uint8_t, usbMidiPacketBytes> packet,
                    std::vector<std::vector<std::uint8_t>>& completed);

    std::vector<std::uint8_t> pendingBytes;
    std::vector<std::uint8_t> message;
    bool inMessage = false;
};
} // namespace Varnel::Sim
