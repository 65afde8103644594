/*
 * Presents a simulated USB device to the host over USB/IP. It makes a socket pair, starts a reader
 * thread on one end and writes the other end's descriptor into the controller's sysfs attach file.
 * The reader handles host commands one at a time under a single mutex: control requests on
 * endpoint 0 are answered from the gadget shape, and bulk URBs go into per-pipe queues. From
 * SET_CONFIGURATION on, one thread per pipe runs its server through a PipeEnd. That PipeEnd takes
 * OUT packets and queues IN packets through the same mutex and the `changed` condition variable.
 * Every return is written with the mutex held, so returns never interleave on the socket.
 */
#include "sim/gadget/UsbipConnection.h"

#include <linux/usb/ch9.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace Varnel::Sim
{
namespace
{
// vhci-hcd's port status for a free port (VDEV_ST_NULL).
constexpr int freePortStatus = 4;

// Forwards a pipe server's reads and writes to the connection with a fixed pipe index. The
// connection owns these ends in pipeEnds, so the reference stays valid while pipe threads run.
class UsbipPipeEnd final : public PipeEnd
{
public:
    UsbipPipeEnd(UsbipConnection& owner, std::size_t pipeIndex)
        : connection(owner)
        , pipe(pipeIndex)
    {
    }

    std::optional<std::vector<std::uint8_t>> readPacket() override { return connection.takeOutPacket(pipe); }
    bool writeTransfer(std::span<const std::uint8_t> bytes) override { return connection.sendInTransfer(pipe, bytes); }

private:
    UsbipConnection& connection;
    const std::size_t pipe;
};

// The ports of the controller's USB 2 root hub that hold no device: the
// lines of its "status" file that start with "hs".
std::vector<int> freePorts(const std::string& controllerFolder)
{
    std::ifstream status(controllerFolder + "/status");
    std::vector<int> ports;
    std::string line;
    while (std::getline(status, line))
    {
        std::istringstream fields(line);
        std::string hub;
        int port = -1;
        int state = -1;
        // A line whose second and third fields are not integers, such as a heading, fails the
        // extraction and is skipped, as is any hub other than "hs".
        if (fields >> hub >> port >> state && hub == "hs" && state == freePortStatus)
            ports.push_back(port);
    }
    return ports;
}

// Hands `kernelSide` to the controller on the first free port that takes
// it (another device may take a port between the reading of the status
// and the attach).
bool attach(const std::string& controllerFolder, int kernelSide, UsbipConnection::Speed speed, std::string& problem)
{
    const auto ports = freePorts(controllerFolder);
    if (ports.empty())
    {
        problem = "no free port on the USB/IP controller " + controllerFolder + " (is vhci-hcd loaded?)";
        return false;
    }
    const int speedCode = speed == UsbipConnection::Speed::high ? USB_SPEED_HIGH : USB_SPEED_FULL;
    for (const int port : ports)
    {
        std::ofstream attachFile(controllerFolder + "/attach");
        const auto deviceId = (1u << 16) | static_cast<unsigned>(port + 2);
        // The flush forces the write now, so the stream's state shows whether the kernel accepted
        // it.
        attachFile << port << ' ' << kernelSide << ' ' << deviceId << ' ' << speedCode << std::flush;
        if (attachFile)
            return true;
        // On refusal the next free port is tried; only the last refusal's reason stays in
        // `problem`.
        problem = std::string("the USB/IP controller refused the device: ") + std::strerror(errno);
    }
    return false;
}

std::vector<std::uint8_t> truncated(std::vector<std::uint8_t> bytes, std::size_t length)
{
    bytes.resize(std::min(bytes.size(), length));
    return bytes;
}
} // namespace

std::unique_ptr<UsbipConnection> UsbipConnection::open(const std::string& controllerFolder, Speed speed,
                                                       GadgetShape shape, std::vector<PipeServer> servers,
                                                       std::string& problem)
{
    int sockets[2] = { -1, -1 };
    // SOCK_CLOEXEC keeps both ends from passing into programs this process executes.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
    {
        problem = std::string("cannot make a socket pair: ") + std::strerror(errno);
        return nullptr;
    }
    // The connection reads from its end before the controller asks its
    // first question, so the enumeration finds it listening.
    auto connection =
        std::unique_ptr<UsbipConnection>(new UsbipConnection(sockets[0], speed, std::move(shape), std::move(servers)));
    // The connection already exists, so if attaching fails it is destroyed on return; its
    // destructor shuts the socket down and joins the reader.
    const bool attached = attach(controllerFolder, sockets[1], speed, problem);
    // The controller holds its own reference to its end.
    ::close(sockets[1]);
    return attached ? std::move(connection) : nullptr;
}

// Members are built in declaration order, so gadgetShape is in place before pipeQueues is sized
// from it. The reader starts last, once every member it uses exists.
UsbipConnection::UsbipConnection(int socket, Speed speed, GadgetShape shape, std::vector<PipeServer> servers)
    : socketFd(socket)
    , busSpeed(speed)
    , packetBytes(speed == Speed::high ? 512 : 64)
    , gadgetShape(std::move(shape))
    , pipeServers(std::move(servers))
    , pipeQueues(gadgetShape.pipes.size())
{
    readerThread = std::thread([this] { runReader(); });
}

UsbipConnection::~UsbipConnection()
{
    {
        const std::lock_guard lock(mutex);
        // Setting closing under the mutex, then notifying, wakes every pipe thread that is waiting
        // in takeOutPacket or sendInTransfer, so it returns without data.
        closing = true;
    }
    changed.notify_all();
    // The controller sees the end of the stream and drops the device.
    ::shutdown(socketFd, SHUT_RDWR);
    readerThread.join();
    for (auto& thread : pipeThreads)
        thread.join();
    ::close(socketFd);
}

bool UsbipConnection::receive(std::span<std::uint8_t> bytes)
{
    std::size_t done = 0;
    while (done < bytes.size())
    {
        // Loops until the whole span is filled, because a stream socket may return fewer bytes
        // than asked for.
        const auto count = ::recv(socketFd, bytes.data() + done, bytes.size() - done, 0);
        if (count < 0 && errno == EINTR)
            continue;
        // A return of 0 means the controller closed its end or the destructor shut the socket
        // down; either way the read fails.
        if (count <= 0)
            return false;
        done += static_cast<std::size_t>(count);
    }
    return true;
}

void UsbipConnection::runReader()
{
    for (;;)
    {
        std::array<std::uint8_t, Usbip::headerBytes> header{};
        if (!receive(header))
            break;
        // A header that does not parse leaves the stream's framing unknown, so the reader stops
        // instead of trying to resynchronise.
        const auto command = Usbip::parseHostCommand(header);
        if (!command)
            break;
        std::vector<std::uint8_t> outData;
        // Only an OUT submit has data on the wire after its header, transferLength bytes of it.
        if (command->command == Usbip::Command::submit && !command->deviceToHost)
        {
            outData.resize(command->transferLength);
            if (!receive(outData))
                break;
        }
        handleCommand(*command, std::move(outData));
    }
    // The controller let go of the device, or spoke nonsense: the device is
    // off the bus, and its pipes end.
    {
        const std::lock_guard lock(mutex);
        closing = true;
    }
    changed.notify_all();
}

void UsbipConnection::handleCommand(const Usbip::HostCommand& command, std::vector<std::uint8_t> outData)
{
    // Every command is handled with the mutex held, which orders it against the pipe threads'
    // queue changes.
    const std::lock_guard lock(mutex);
    if (command.command == Usbip::Command::unlink)
        return unlink(command);
    if (command.endpoint == 0)
        return answerControl(command);
    queueUrb(command, std::move(outData));
}

void UsbipConnection::answerControl(const Usbip::HostCommand& command)
{
    const auto& setup = command.setup;
    // wValue is little-endian in setup bytes 2 and 3; for GET_DESCRIPTOR its high byte is the type
    // and its low byte the index.
    const auto value = static_cast<std::uint16_t>(setup[2] | (setup[3] << 8));
    const auto answer = [&](std::vector<std::uint8_t> data)
    {
        send(Usbip::submitReturn(command.sequence, 0, command.deviceToHost,
                                 truncated(std::move(data), command.transferLength), 0));
    };
    const auto stall = [&] { send(Usbip::submitReturn(command.sequence, -EPIPE, command.deviceToHost, {}, 0)); };

    // Class and vendor requests on endpoint 0 are always stalled.
    if ((setup[0] & USB_TYPE_MASK) != USB_TYPE_STANDARD)
        return stall();
    switch (setup[1])
    {
    case USB_REQ_GET_DESCRIPTOR:
    {
        bool known = false;
        auto bytes = descriptor(value, known);
        return known ? answer(std::move(bytes)) : stall();
    }
    case USB_REQ_SET_CONFIGURATION:
        // Only configuration 1 starts the pipes, and only once; setting configuration 0 leaves
        // running pipes as they are.
        if ((value & 0xFF) == 1 && pipeThreads.empty())
            startPipes();
        return answer({});
    // Reports configuration 1 once the pipe threads exist, and 0 before that.
    case USB_REQ_GET_CONFIGURATION: return answer({ static_cast<std::uint8_t>(pipeThreads.empty() ? 0 : 1) });
    case USB_REQ_GET_STATUS: return answer({ 0, 0 });
    case USB_REQ_GET_INTERFACE: return answer({ 0 });
    case USB_REQ_SET_INTERFACE:
    case USB_REQ_CLEAR_FEATURE:
    case USB_REQ_SET_FEATURE: return answer({});
    default: return stall();
    }
}

std::vector<std::uint8_t> UsbipConnection::descriptor(std::uint16_t value, bool& known) const
{
    known = true;
    switch (value >> 8)
    {
    // Which descriptor is returned is picked by the type in the high byte of the value; the fixed
    // shape answers whatever index is asked.
    case USB_DT_DEVICE: return gadgetShape.deviceDescriptor;
    case USB_DT_CONFIG:
        return busSpeed == Speed::high ? gadgetShape.highSpeedConfiguration : gadgetShape.fullSpeedConfiguration;
    case USB_DT_STRING:
    {
        // An empty result from stringDescriptor means an unknown index, which stalls the request.
        auto bytes = stringDescriptor(gadgetShape, value & 0xFF);
        known = !bytes.empty();
        return bytes;
    }
    case USB_DT_DEVICE_QUALIFIER:
        // How the device would be at full speed; a full-speed device has no
        // other speed and stalls the question.
        known = busSpeed == Speed::high;
        // The bytes are returned in every case, but answerControl sends them only when `known` is
        // true, so they reach the host only at high speed.
        return { 10, USB_DT_DEVICE_QUALIFIER, 0x00, 0x02, 0, 0, 0, 64, 1, 0 };
    default: known = false; return {};
    }
}

std::optional<std::size_t> UsbipConnection::pipeOf(std::uint32_t endpoint, bool deviceToHost) const
{
    for (std::size_t i = 0; i < gadgetShape.pipes.size(); ++i)
    {
        const auto& end = deviceToHost ? gadgetShape.pipes[i].in : gadgetShape.pipes[i].out;
        // Only the endpoint number in the low nibble is compared; the direction picks whether the
        // pipe's in or out end is checked.
        if ((end.address & 0x0F) == endpoint)
            return i;
    }
    return std::nullopt;
}

void UsbipConnection::queueUrb(const Usbip::HostCommand& command, std::vector<std::uint8_t> outData)
{
    const auto pipe = pipeOf(command.endpoint, command.deviceToHost);
    // A submit to an endpoint that no pipe has is stalled with -EPIPE.
    if (!pipe)
        return send(Usbip::submitReturn(command.sequence, -EPIPE, command.deviceToHost, {}, 0));
    auto& queues = pipeQueues[*pipe];
    if (command.deviceToHost)
    {
        // A zero-length IN URB is completed at once, with no data.
        if (command.transferLength == 0)
            return send(Usbip::submitReturn(command.sequence, 0, true, {}, 0));
        // For an IN URB, `length` holds the room the host gave it. fillInUrbs runs at once,
        // because packets may already be waiting for it.
        queues.inUrbs.push_back({ command.sequence, {}, command.transferLength });
        fillInUrbs(queues);
        return;
    }
    // A zero-length packet carries nothing for the instrument.
    if (outData.empty())
        return send(Usbip::submitReturn(command.sequence, 0, false, {}, 0));
    // For an OUT URB, `length` counts the bytes the device has taken, starting at 0. The notify
    // wakes the pipe thread waiting in takeOutPacket.
    queues.outUrbs.push_back({ command.sequence, std::move(outData), 0 });
    changed.notify_all();
}

void UsbipConnection::unlink(const Usbip::HostCommand& command)
{
    // The URB is searched for in every pipe's queues by the unlinked sequence, but the answer
    // carries the unlink command's own sequence.
    for (auto& queues : pipeQueues)
        for (auto* urbs : { &queues.outUrbs, &queues.inUrbs })
        {
            const auto found = std::find_if(urbs->begin(), urbs->end(),
                                            [&](const Urb& urb) { return urb.sequence == command.unlinkedSequence; });
            if (found == urbs->end())
                continue;
            urbs->erase(found);
            changed.notify_all();
            // Removing the URB wakes waiters, so a pipe waiting on the OUT queue checks it again.
            return send(Usbip::unlinkReturn(command.sequence, -ECONNRESET));
        }
    // Already returned: the host takes its return as the answer.
    send(Usbip::unlinkReturn(command.sequence, 0));
}

void UsbipConnection::fillInUrbs(PipeQueues& queues)
{
    while (!queues.inUrbs.empty() && !queues.inPackets.empty())
    {
        auto& urb = queues.inUrbs.front();
        const auto packet = std::move(queues.inPackets.front());
        queues.inPackets.pop_front();
        // A packet counts as taken even when it overflows a URB, so a sendInTransfer waiting for
        // it is still released.
        ++queues.packetsTaken;
        // The overflow return carries the data gathered so far, and the packet itself is dropped.
        if (packet.size() > urb.length - urb.data.size())
        {
            // More than the URB has room for: the host controller's babble.
            send(Usbip::submitReturn(urb.sequence, -EOVERFLOW, true, urb.data, 0));
            queues.inUrbs.pop_front();
            continue;
        }
        urb.data.insert(urb.data.end(), packet.begin(), packet.end());
        // A short packet ends the URB: at full speed, a 150-byte IN URB filled with packets of 64,
        // 64 and 22 bytes returns after the third packet with 150 bytes.
        if (packet.size() < packetBytes || urb.data.size() == urb.length)
        {
            send(Usbip::submitReturn(urb.sequence, 0, true, urb.data, 0));
            queues.inUrbs.pop_front();
        }
    }
    changed.notify_all();
}

std::optional<std::vector<std::uint8_t>> UsbipConnection::takeOutPacket(std::size_t pipe)
{
    std::unique_lock lock(mutex);
    auto& queues = pipeQueues[pipe];
    // Blocks until an OUT URB is queued or the connection closes; on closing, a URB not yet fully
    // taken is never returned.
    changed.wait(lock, [&] { return closing || !queues.outUrbs.empty(); });
    if (closing)
        return std::nullopt;
    auto& urb = queues.outUrbs.front();
    // `length` is the offset already taken: a 150-byte OUT URB at full speed gives packets of 64,
    // 64 and 22 bytes over three calls.
    const auto count = std::min(packetBytes, urb.data.size() - urb.length);
    const auto start = urb.data.begin() + static_cast<std::ptrdiff_t>(urb.length);
    std::vector<std::uint8_t> packet(start, start + static_cast<std::ptrdiff_t>(count));
    urb.length += count;
    if (urb.length == urb.data.size())
    {
        // The OUT URB returns only after its last packet has been taken, with the full size as the
        // actual length, so a slow pipe server holds up the host.
        send(Usbip::submitReturn(urb.sequence, 0, false, {}, static_cast<std::uint32_t>(urb.data.size())));
        queues.outUrbs.pop_front();
    }
    return packet;
}

bool UsbipConnection::sendInTransfer(std::size_t pipe, std::span<const std::uint8_t> bytes)
{
    std::unique_lock lock(mutex);
    if (closing)
        return false;
    auto& queues = pipeQueues[pipe];
    std::size_t offset = 0;
    // A do-while, so an empty transfer still queues one zero-length packet, which ends an IN URB
    // as a short packet. A transfer whose length is a multiple of packetBytes ends with a full
    // packet, so an IN URB with room to spare stays open for the packets that follow.
    do
    {
        const auto count = std::min(packetBytes, bytes.size() - offset);
        queues.inPackets.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                                      bytes.begin() + static_cast<std::ptrdiff_t>(offset + count));
        ++queues.packetsQueued;
        offset += count;
    } while (offset < bytes.size());
    // The target covers every packet queued on this pipe so far, including packets from earlier
    // transfers that are still waiting.
    const auto target = queues.packetsQueued;
    fillInUrbs(queues);
    // Waits until the host's IN URBs have taken all those packets; this returns false only when
    // the connection closed first.
    changed.wait(lock, [&] { return closing || queues.packetsTaken >= target; });
    return queues.packetsTaken >= target;
}

void UsbipConnection::startPipes()
{
    // Starts as many pipes as both the shape and the server list have; it is only called from
    // answerControl, with the mutex held.
    for (std::size_t i = 0; i < gadgetShape.pipes.size() && i < pipeServers.size(); ++i)
    {
        pipeEnds.push_back(std::make_unique<UsbipPipeEnd>(*this, i));
        // Each thread gets its own copy of the server and a raw pointer to an end that pipeEnds
        // keeps alive until the connection is destroyed.
        pipeThreads.emplace_back([server = pipeServers[i], end = pipeEnds.back().get()] { server(*end); });
    }
}

void UsbipConnection::send(const std::vector<std::uint8_t>& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size())
    {
        // MSG_NOSIGNAL makes a closed peer give an error instead of SIGPIPE.
        const auto count = ::send(socketFd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR)
            continue;
        // A failed send is dropped; the reader notices the closed socket and ends the device.
        if (count <= 0)
            return;
        done += static_cast<std::size_t>(count);
    }
}
} // namespace Varnel::Sim
