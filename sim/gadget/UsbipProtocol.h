#pragma once

// The USB/IP wire format between the host's virtual host controller
// (vhci-hcd) and a device: 48-byte headers in network byte order, each
// followed by the transfer's data where it has any (OUT data after a submit,
// IN data after its return).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace Varnel::Sim::Usbip
{
constexpr std::size_t headerBytes = 48;

enum class Command : std::uint32_t
{
    submit = 1,
    unlink = 2,
    submitReturn = 3,
    unlinkReturn = 4,
};

// A command from the host: submit one URB (`endpoint` is the endpoint's
// number, the direction apart), or unlink one submitted before.
struct HostCommand
{
    Command command = Command::submit;
    std::uint32_t sequence = 0;
    bool deviceToHost = false;
    std::uint32_t endpoint = 0;
    std::uint32_t transferLength = 0;
    std::array<std::uint8_t, 8> setup{};
    std::uint32_t unlinkedSequence = 0;
};

// None when the header is not a command a host sends, or its length is
// beyond any transfer of a full- or high-speed device.
std::optional<HostCommand> parseHostCommand(std::span<const std::uint8_t, headerBytes> header);

// The return of submit `sequence`: its status (0, or a negative errno) and,
// for an IN transfer, the data that follows.
std::vector<std::uint8_t> submitReturn(std::uint32_t sequence, std::int32_t status, bool deviceToHost,
                                       std::span<const std::uint8_t> data, std::uint32_t outLength);

// The answer to unlink command `sequence`: 0 when the URB had already been
// returned, -ECONNRESET when the unlink took it back.
std::vector<std::uint8_t> unlinkReturn(std::uint32_t sequence, std::int32_t status);
} // namespace Varnel::Sim::Usbip
