/*
 * Encodes and decodes the 48-byte USB/IP headers exchanged with vhci-hcd. Parsing reads big-endian
 * 32-bit fields at fixed offsets and accepts only the submit and unlink codes. Building a return
 * fills only the command, sequence, status and length fields of a zeroed header, and IN data
 * follows the header.
 */
#include "sim/gadget/UsbipProtocol.h"

#include <algorithm>

namespace Varnel::Sim::Usbip
{
namespace
{
// No single URB of the tool or the kernel's drivers comes near this; a
// larger one is a broken header.
constexpr std::uint32_t largestTransfer = 1u << 20;

std::uint32_t read32(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    // Big-endian: the bytes 00 00 01 02 read as 0x102, which is 258.
    return (static_cast<std::uint32_t>(bytes[offset]) << 24) | (static_cast<std::uint32_t>(bytes[offset + 1]) << 16)
           | (static_cast<std::uint32_t>(bytes[offset + 2]) << 8) | bytes[offset + 3];
}

void write32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value)
{
    // Writes the most significant byte first, the mirror of read32.
    for (std::size_t i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

std::vector<std::uint8_t> returnHeader(Command command, std::uint32_t sequence, std::int32_t status)
{
    // The return's device, direction and endpoint fields stay 0: the host
    // finds its URB by the sequence number alone.
    std::vector<std::uint8_t> header(headerBytes, 0);
    write32(header, 0, static_cast<std::uint32_t>(command));
    write32(header, 4, sequence);
    // A negative status such as -EPIPE is stored as its two's-complement bit pattern.
    write32(header, 20, static_cast<std::uint32_t>(status));
    return header;
}
} // namespace

std::optional<HostCommand> parseHostCommand(std::span<const std::uint8_t, headerBytes> header)
{
    HostCommand command;
    const auto code = read32(header, 0);
    if (code != static_cast<std::uint32_t>(Command::submit) && code != static_cast<std::uint32_t>(Command::unlink))
        return std::nullopt;
    command.command = static_cast<Command>(code);
    command.sequence = read32(header, 4);
    // Any direction value other than 1 is taken as host-to-device.
    command.deviceToHost = read32(header, 12) == 1;
    command.endpoint = read32(header, 16);
    if (command.command == Command::unlink)
    {
        // An unlink names its target by the sequence at offset 20 and carries no length or setup,
        // so it returns before those checks.
        command.unlinkedSequence = read32(header, 20);
        return command;
    }
    command.transferLength = read32(header, 24);
    // Endpoints above 15 or lengths over 1 MiB reject the header, and runReader then stops
    // reading.
    if (command.transferLength > largestTransfer || command.endpoint > 15)
        return std::nullopt;
    // The eight setup bytes are the header's last bytes, offsets 40 to 47.
    std::copy_n(header.begin() + 40, command.setup.size(), command.setup.begin());
    return command;
}

std::vector<std::uint8_t> submitReturn(std::uint32_t sequence, std::int32_t status, bool deviceToHost,
                                       std::span<const std::uint8_t> data, std::uint32_t outLength)
{
    auto bytes = returnHeader(Command::submitReturn, sequence, status);
    // The length field holds the IN data's size, or for OUT the byte count the device took.
    write32(bytes, 24, deviceToHost ? static_cast<std::uint32_t>(data.size()) : outLength);
    if (deviceToHost)
        bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

std::vector<std::uint8_t> unlinkReturn(std::uint32_t sequence, std::int32_t status)
{
    return returnHeader(Command::unlinkReturn, sequence, status);
}
} // namespace Varnel::Sim::Usbip
