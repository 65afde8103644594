#pragma once

// One appearance of a device on the bus through USB/IP: the device speaks
// the USB/IP protocol over one end of a socket pair whose other end is
// handed to the host's virtual host controller (vhci-hcd, its sysfs
// "attach"), so the host's USB core enumerates it like any device plugged
// into a port, and its drivers and usbfs reach it. Any number of devices can
// be on the bus at once, each on a port of its own. Endpoint 0's standard
// requests are answered from the shape's descriptors; each pipe's URBs are
// queued and served by a thread of its own from SET_CONFIGURATION on, one
// packet at a time: an OUT URB completes when the device has taken its last
// packet (a busy device holds the host up, as NAKs do), an IN URB when it is
// full or a short packet ends it. Destroying the connection closes the
// socket: the controller drops the device as if unplugged.
#include "sim/gadget/BusConnection.h"
#include "sim/gadget/GadgetDescriptors.h"
#include "sim/gadget/UsbipProtocol.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Varnel::Sim
{
class UsbipConnection final : public BusConnection
{
public:
    // Full speed: 64-byte bulk packets, as the instruments have; high speed:
    // 512.
    enum class Speed
    {
        full,
        high,
    };

    // `controllerFolder` is the controller's sysfs folder (for example
    // /sys/devices/platform/vhci_hcd.0). Null with the reason in `problem`
    // when no port takes the device.
    static std::unique_ptr<UsbipConnection> open(const std::string& controllerFolder, Speed speed, GadgetShape shape,
                                                 std::vector<PipeServer> servers, std::string& problem);
    ~UsbipConnection() override;
    UsbipConnection(const UsbipConnection&) = delete;
    UsbipConnection& operator=(const UsbipConnection&) = delete;

    // The pipes' side, for their PipeEnds.
    std::optional<std::vector<std::uint8_t>> takeOutPacket(std::size_t pipe);
    bool sendInTransfer(std::size_t pipe, std::span<const std::uint8_t> bytes);

private:
    struct Urb
    {
        std::uint32_t sequence = 0;
        std::vector<std::uint8_t> data;
        std::size_t length = 0; // OUT: bytes taken by the device; IN: room
    };

    struct PipeQueues
    {
        std::deque<Urb> outUrbs;
        std::deque<Urb> inUrbs;
        std::deque<std::vector<std::uint8_t>> inPackets;
        std::uint64_t packetsQueued = 0;
        std::uint64_t packetsTaken = 0;
    };

    UsbipConnection(int socket, Speed speed, GadgetShape shape, std::vector<PipeServer> servers);

    void runReader();
    bool receive(std::span<std::uint8_t> bytes);
    void handleCommand(const Usbip::HostCommand& command, std::vector<std::uint8_t> outData);
    void answerControl(const Usbip::HostCommand& command);
    std::vector<std::uint8_t> descriptor(std::uint16_t value, bool& known) const;
    void queueUrb(const Usbip::HostCommand& command, std::vector<std::uint8_t> outData);
    void unlink(const Usbip::HostCommand& command);
    void fillInUrbs(PipeQueues& queues);
    void startPipes();
    void send(const std::vector<std::uint8_t>& bytes);
    std::optional<std::size_t> pipeOf(std::uint32_t endpoint, bool deviceToHost) const;

    const int socketFd;
    const Speed busSpeed;
    const std::size_t packetBytes;
    const GadgetShape gadgetShape;
    const std::vector<PipeServer> pipeServers;

    std::mutex mutex;
    std::condition_variable changed;
    bool closing = false;
    std::vector<PipeQueues> pipeQueues;
    std::vector<std::unique_ptr<PipeEnd>> pipeEnds;
    std::vector<std::thread> pipeThreads;
    std::thread readerThread;
};
} // namespace Varnel::Sim
