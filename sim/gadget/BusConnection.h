#pragma once

// One appearance of the simulated instrument on a real USB bus, whatever
// carries it there (GadgetFS on a device controller, or USB/IP on the host's
// virtual controller). The host enumerates it when it opens; destroying it
// takes the device off the bus as if unplugged. Each pipe of the shape
// (an OUT endpoint with the host's requests, an IN endpoint with the
// answers) is served by a thread of its own once the host configures the
// device.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace Varnel::Sim
{
// The device's side of one pipe, as the instrument's microcontroller sees
// its endpoint buffers.
class PipeEnd
{
public:
    virtual ~PipeEnd() = default;

    // The next packet the host sent (at most one bulk packet of the bus's
    // speed: 64 bytes at full speed, 512 at high speed), or none when the
    // device has left the bus or its connection is closing.
    virtual std::optional<std::vector<std::uint8_t>> readPacket() = 0;

    // Sends one transfer to the host (in packets, with no zero-length packet
    // after a full one) and returns once the host has taken all of it; false
    // when the device left the bus first.
    virtual bool writeTransfer(std::span<const std::uint8_t> bytes) = 0;
};

// Serves one pipe until a read or a write fails.
using PipeServer = std::function<void(PipeEnd& pipe)>;

class BusConnection
{
public:
    virtual ~BusConnection() = default;
};
} // namespace Varnel::Sim
