#include "sim/gadget/GadgetConnection.h"

#include <linux/usb/ch9.h>
#include <linux/usb/gadgetfs.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace Varnel::Sim
{
namespace
{
bool writeAll(int fd, const std::vector<std::uint8_t>& bytes)
{
    return ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

std::string systemError(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

// Interrupts a pipe thread's transfer. GadgetFS holds an endpoint's lock
// while a transfer waits, and closing the device file waits for that lock:
// the transfers have to end first, and a signal ends them with EINTR.
constexpr int interruptSignal = SIGUSR1;
constexpr std::chrono::milliseconds interruptRetry{ 20 };

extern "C" void ignoreInterrupt(int) {}

void installInterruptHandler()
{
    struct sigaction action = {};
    action.sa_handler = ignoreInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: the transfer must fail
    ::sigaction(interruptSignal, &action, nullptr);
}

// A pipe's endpoint files. A read of one packet's size ends with that
// packet, whether it is full or short, as a microcontroller takes what the
// host sends from its endpoint buffer. (A larger read would wait at full
// speed for a short packet after a request of exactly 64 bytes, which the
// host never sends.)
class GadgetFsPipeEnd final : public PipeEnd
{
public:
    GadgetFsPipeEnd(int outFile, int inFile, std::size_t packet)
        : outFd(outFile)
        , inFd(inFile)
        , packetBytes(packet)
    {
    }

    std::optional<std::vector<std::uint8_t>> readPacket() override
    {
        std::vector<std::uint8_t> buffer(packetBytes);
        for (;;)
        {
            const auto count = ::read(outFd, buffer.data(), buffer.size());
            if (count > 0)
            {
                buffer.resize(static_cast<std::size_t>(count));
                return buffer;
            }
            // A zero-length packet carries nothing for the instrument.
            if (count < 0)
                return std::nullopt;
        }
    }

    bool writeTransfer(std::span<const std::uint8_t> bytes) override
    {
        return ::write(inFd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }

private:
    const int outFd;
    const int inFd;
    const std::size_t packetBytes;
};
} // namespace

std::string gadgetDeviceFile(const std::string& gadgetFolder)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(gadgetFolder, error))
        if (entry.path().filename().string().rfind("ep", 0) != 0)
            return entry.path().string();
    return {};
}

std::unique_ptr<GadgetConnection> GadgetConnection::open(const std::string& gadgetFolder, GadgetShape shape,
                                                         std::vector<PipeServer> servers, std::string& problem)
{
    const auto path = gadgetDeviceFile(gadgetFolder);
    if (path.empty())
    {
        problem = "no GadgetFS device file in " + gadgetFolder + " (is gadgetfs mounted there?)";
        return nullptr;
    }
    const int fd = ::open(path.c_str(), O_RDWR);
    if (fd < 0)
    {
        problem = systemError("cannot open " + path);
        return nullptr;
    }
    if (!writeAll(fd, shape.deviceFileBytes))
    {
        problem = systemError("GadgetFS refused the descriptors");
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<GadgetConnection>(
        new GadgetConnection(gadgetFolder, fd, std::move(shape), std::move(servers)));
}

GadgetConnection::GadgetConnection(std::string folder, int deviceFile, GadgetShape shape,
                                   std::vector<PipeServer> servers)
    : gadgetFolder(std::move(folder))
    , deviceFd(deviceFile)
    , gadgetShape(std::move(shape))
    , pipeServers(std::move(servers))
{
    installInterruptHandler();
    if (::pipe(stopPipe) != 0)
        stopPipe[0] = stopPipe[1] = -1;
    controlThread = std::thread([this] { runControl(); });
}

GadgetConnection::~GadgetConnection()
{
    const char stop = 1;
    [[maybe_unused]] const auto written = ::write(stopPipe[1], &stop, 1);
    controlThread.join();
    interruptPipes();
    for (const int fd : endpointFds)
        ::close(fd);
    // Closing the device file takes the device off the bus.
    ::close(deviceFd);
    ::close(stopPipe[0]);
    ::close(stopPipe[1]);
}

void GadgetConnection::runControl()
{
    std::array<usb_gadgetfs_event, 5> events{};
    for (;;)
    {
        std::array<pollfd, 2> waits{ { { deviceFd, POLLIN, 0 }, { stopPipe[0], POLLIN, 0 } } };
        if (::poll(waits.data(), waits.size(), -1) < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        if (waits[1].revents != 0)
            return;
        const auto bytes = ::read(deviceFd, events.data(), sizeof(events));
        if (bytes < 0)
        {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return;
        }
        for (std::size_t i = 0; i < static_cast<std::size_t>(bytes) / sizeof(usb_gadgetfs_event); ++i)
        {
            // The speed comes with the connection, before the host configures
            // the device and the pipes start.
            if (events[i].type == GADGETFS_CONNECT)
                packetBytes = events[i].u.speed == USB_SPEED_HIGH ? 512 : 64;
            if (events[i].type == GADGETFS_SETUP)
                answerSetup(&events[i].u.setup);
        }
    }
}

void GadgetConnection::answerSetup(const void* request)
{
    const auto& setup = *static_cast<const usb_ctrlrequest*>(request);
    const bool hostToDevice = (setup.bRequestType & USB_DIR_IN) == 0;
    const auto value = setup.wValue;
    const auto length = setup.wLength;

    if ((setup.bRequestType & USB_TYPE_MASK) != USB_TYPE_STANDARD)
        return stall(hostToDevice);
    switch (setup.bRequest)
    {
    case USB_REQ_GET_DESCRIPTOR:
    {
        if ((value >> 8) != USB_DT_STRING)
            return stall(hostToDevice);
        auto descriptor = stringDescriptor(gadgetShape, value & 0xFF);
        if (descriptor.empty())
            return stall(hostToDevice);
        descriptor.resize(std::min<std::size_t>(descriptor.size(), length));
        writeAll(deviceFd, descriptor);
        return;
    }
    case USB_REQ_SET_CONFIGURATION:
        if ((value & 0xFF) == 1 && pipeThreads.empty())
            startPipes();
        return acknowledge();
    case USB_REQ_SET_INTERFACE: return acknowledge();
    case USB_REQ_GET_INTERFACE: writeAll(deviceFd, { 0 }); return;
    default: return stall(hostToDevice);
    }
}

void GadgetConnection::startPipes()
{
    for (std::size_t i = 0; i < gadgetShape.pipes.size() && i < pipeServers.size(); ++i)
    {
        std::array<int, 2> fds{ -1, -1 };
        const auto& pipe = gadgetShape.pipes[i];
        const std::array<const GadgetEndpoint*, 2> ends{ &pipe.out, &pipe.in };
        for (std::size_t end = 0; end < ends.size(); ++end)
        {
            fds[end] = ::open((gadgetFolder + "/" + ends[end]->fileName).c_str(), O_RDWR);
            if (fds[end] >= 0)
            {
                endpointFds.push_back(fds[end]);
                writeAll(fds[end], ends[end]->enableBytes);
            }
        }
        if (fds[0] < 0 || fds[1] < 0)
            continue;
        ++pipesRunning;
        pipeThreads.emplace_back(
            [this, server = pipeServers[i], fds, packet = packetBytes.load()]
            {
                GadgetFsPipeEnd pipeEnd(fds[0], fds[1], packet);
                server(pipeEnd);
                --pipesRunning;
            });
    }
}

void GadgetConnection::interruptPipes()
{
    // A signal that arrives while its thread is not inside a transfer is
    // lost, so it is sent again until every thread has ended.
    while (pipesRunning > 0)
    {
        for (auto& thread : pipeThreads)
            ::pthread_kill(thread.native_handle(), interruptSignal);
        std::this_thread::sleep_for(interruptRetry);
    }
    for (auto& thread : pipeThreads)
        thread.join();
}

void GadgetConnection::acknowledge()
{
    [[maybe_unused]] const auto status = ::read(deviceFd, nullptr, 0);
}

// A transfer in the wrong direction stalls endpoint 0.
void GadgetConnection::stall(bool hostToDevice)
{
    std::uint8_t unused = 0;
    [[maybe_unused]] const auto status = hostToDevice ? ::write(deviceFd, &unused, 0) : ::read(deviceFd, &unused, 0);
}
} // namespace Varnel::Sim
