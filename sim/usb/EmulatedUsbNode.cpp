/*
 * Emulates the usbfs device node of one device appearance for libusb's Linux backend. umockdev
 * hands each ioctl to onIoctl, which dispatches it under the mutex and then refreshes the FIFO. A
 * bulk OUT URB goes straight to the SimulatedDevice, whose response may stall the write, halt the
 * IN endpoint, queue an answer or arm an unplug. IN URBs wait in waitingReads until
 * serveWaitingReads pairs them with answers that are due. Every URB that ends is moved to
 * finished, where reap hands it back, and the FIFO stays full exactly while finished is empty.
 */
#include "sim/usb/EmulatedUsbNode.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace Varnel::Sim
{
namespace
{
// This is both the requested pipe size and the chunk size used by updateDeviceNode. Its loops
// repeat until the non-blocking FIFO refuses more, so the size the kernel actually grants does not
// matter.
constexpr int fifoCapacity = 4096;
constexpr std::uint32_t capabilities = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM;

// On failure this returns null and frees the GError, so callers only test for null and answer
// EFAULT.
UMockdevIoctlData* resolve(UMockdevIoctlData* data, std::size_t offset, std::size_t length)
{
    GError* error = nullptr;
    auto* resolved = umockdev_ioctl_data_resolve(data, offset, length, &error);
    if (error != nullptr)
        g_error_free(error);
    return resolved;
}

// Valid only on data resolved with at least sizeof(usbdevfs_urb) bytes, as submit resolves it.
usbdevfs_urb& urbOf(UMockdevIoctlData* data)
{
    return *reinterpret_cast<usbdevfs_urb*>(data->data);
}

void completeWithError(UMockdevIoctlClient* client, int error)
{
    umockdev_ioctl_client_complete(client, -1, error);
}

void completeOk(UMockdevIoctlClient* client)
{
    umockdev_ioctl_client_complete(client, 0, 0);
}
} // namespace

EmulatedUsbNode::EmulatedUsbNode(std::shared_ptr<SimulatedDevice> device, Address address,
                                 std::optional<Function> servedFunction,
                                 std::function<void(EmulatedUsbNode&)> requestRemoval)
    : simulated(std::move(device))
    , busAddress(address)
    , function(servedFunction)
    , removalRequest(std::move(requestRemoval))
    , handler(umockdev_ioctl_base_new())
{
    // The node's address is the signal's user data, so the node must stay alive and in place while
    // the handler exists; the destructor drops the handler.
    g_signal_connect(handler, "handle-ioctl", G_CALLBACK(&EmulatedUsbNode::onIoctl), this);
}

// The timer thread is stopped and joined first, so nothing touches the queues while their URBs are
// released and the FIFO is closed.
EmulatedUsbNode::~EmulatedUsbNode()
{
    {
        const std::lock_guard lock(mutex);
        stopping = true;
    }
    answersChanged.notify_all();
    if (lateAnswerThread.joinable())
        lateAnswerThread.join();
    g_object_unref(handler);
    for (auto* queue : { &waitingReads, &stalledWrites, &finished })
        for (auto& urb : *queue)
            release(urb);
    if (fifo >= 0)
        ::close(fifo);
}

std::string EmulatedUsbNode::devicePath() const
{
    std::array<char, 32> path{};
    // For example, bus 1 and device 2 give "/dev/bus/usb/001/002".
    std::snprintf(path.data(), path.size(), "/dev/bus/usb/%03d/%03d", busAddress.busNumber, busAddress.deviceNumber);
    return path.data();
}

bool EmulatedUsbNode::createDeviceNode(const std::string& rootFolder)
{
    const std::filesystem::path node = rootFolder + devicePath();
    std::error_code error;
    std::filesystem::create_directories(node.parent_path(), error);
    // A leftover node from an earlier run is removed. Errors from creating folders and removing
    // the file are ignored; only mkfifo and open decide the result.
    std::filesystem::remove(node, error);
    if (mkfifo(node.c_str(), 0666) != 0)
        return false;
    // Opened read-write so the open does not wait for a peer, and so the node can both fill and
    // drain its own FIFO.
    fifo = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fifo < 0)
        return false;
    fcntl(fifo, F_SETPIPE_SZ, fifoCapacity);
    const std::lock_guard lock(mutex);
    // Nothing is finished yet, so this fills the FIFO.
    updateDeviceNode();
    return true;
}

gboolean EmulatedUsbNode::onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer node)
{
    static_cast<EmulatedUsbNode*>(node)->handleIoctl(client);
    // TRUE marks every ioctl as handled, including unknown ones, which are answered with ENOTTY.
    return TRUE;
}

void EmulatedUsbNode::handleIoctl(UMockdevIoctlClient* client)
{
    auto* argument = umockdev_ioctl_client_get_arg(client);
    const std::lock_guard lock(mutex);
    switch (umockdev_ioctl_client_get_request(client))
    {
    case USBDEVFS_SUBMITURB: submit(client, argument); break;
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY: reap(client, argument); break;
    case USBDEVFS_DISCARDURB: discard(client, argument); break;
    case USBDEVFS_GET_CAPABILITIES: answerCapabilities(client, argument); break;
    case USBDEVFS_CONNECTINFO: answerConnectInfo(client, argument); break;
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE:
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_SETCONFIGURATION:
    case USBDEVFS_RESET: answerPlainRequest(client); break;
    case USBDEVFS_CLEAR_HALT: clearHalt(client, argument); break;
    case USBDEVFS_GETDRIVER:
    // These two requests never succeed here.
    case USBDEVFS_IOCTL: completeWithError(client, removed ? ENODEV : ENODATA); break;
    default: completeWithError(client, ENOTTY); break;
    }
    // Runs after every request, since any of them may have finished or reaped a URB.
    updateDeviceNode();
}

void EmulatedUsbNode::answerPlainRequest(UMockdevIoctlClient* client)
{
    if (removed)
        completeWithError(client, ENODEV);
    else
        completeOk(client);
}

void EmulatedUsbNode::answerCapabilities(UMockdevIoctlClient* client, UMockdevIoctlData* argument)
{
    auto* data = resolve(argument, 0, sizeof(std::uint32_t));
    if (data == nullptr)
        return completeWithError(client, EFAULT);
    std::memcpy(data->data, &capabilities, sizeof capabilities);
    completeOk(client);
    g_object_unref(data);
}

void EmulatedUsbNode::answerConnectInfo(UMockdevIoctlClient* client, UMockdevIoctlData* argument)
{
    auto* data = resolve(argument, 0, sizeof(usbdevfs_connectinfo));
    if (data == nullptr)
        return completeWithError(client, EFAULT);
    // Only devnum is filled in; every other field stays zero.
    usbdevfs_connectinfo info{};
    info.devnum = static_cast<unsigned int>(busAddress.deviceNumber);
    std::memcpy(data->data, &info, sizeof info);
    completeOk(client);
    g_object_unref(data);
}

void EmulatedUsbNode::submit(UMockdevIoctlClient* client, UMockdevIoctlData* argument)
{
    if (removed)
        return completeWithError(client, ENODEV);
    Urb urb;
    urb.request = resolve(argument, 0, sizeof(usbdevfs_urb));
    if (urb.request == nullptr)
        return completeWithError(client, EFAULT);
    const auto& fields = urbOf(urb.request);
    urb.endpoint = fields.endpoint;
    urb.length = fields.buffer_length;
    const bool servedEndpoint =
        function && (urb.endpoint == function->outEndpoint || urb.endpoint == function->inEndpoint);
    // Anything other than a bulk URB on one of the function's two endpoints is refused with
    // ENOENT. The data resolved so far is released first.
    if (fields.type != USBDEVFS_URB_TYPE_BULK || !servedEndpoint || urb.length < 0)
    {
        release(urb);
        return completeWithError(client, ENOENT);
    }
    // A zero-length URB keeps a null buffer; takeOutTransfer and serveWaitingReads copy nothing
    // for it.
    if (urb.length > 0)
    {
        urb.buffer = resolve(urb.request, offsetof(usbdevfs_urb, buffer), static_cast<std::size_t>(urb.length));
        if (urb.buffer == nullptr)
        {
            release(urb);
            return completeWithError(client, EFAULT);
        }
    }

    // Bit 0x80 of the endpoint address marks an IN endpoint.
    if ((urb.endpoint & 0x80) == 0)
    {
        takeOutTransfer(urb);
    }
    else if (inEndpointHalted)
    {
        finish(urb, 0, -EPIPE);
    }
    else
    {
        waitingReads.push_back(urb);
        serveWaitingReads();
        answersChanged.notify_all();
        // The unplug fires only if this read could not be served at once. The removal callback
        // runs while the mutex is held.
        if (unplugOnNextRead && !waitingReads.empty())
        {
            unplugOnNextRead = false;
            removalRequest(*this);
        }
    }
    // The submit itself succeeds even when the URB keeps waiting; its result arrives through reap.
    completeOk(client);
}

void EmulatedUsbNode::takeOutTransfer(Urb urb)
{
    const std::span<const std::uint8_t> bytes(urb.buffer != nullptr ? urb.buffer->data : nullptr,
                                              static_cast<std::size_t>(urb.length));
    const auto response = simulated->handleUsbRequest(function->channel, bytes);
    // A stalled write stays unfinished until it is discarded or the node is removed.
    if (!response.writeCompletes)
    {
        stalledWrites.push_back(urb);
        return;
    }
    finish(urb, urb.length, 0);
    if (response.haltInEndpoint)
    {
        inEndpointHalted = true;
        // A halt ends every queued read with -EPIPE. Later reads fail at once until clearHalt.
        while (!waitingReads.empty())
        {
            finish(waitingReads.front(), 0, -EPIPE);
            waitingReads.pop_front();
        }
    }
    if (response.answer)
        queueAnswer(std::move(*response.answer), response.answerDelay);
    // Each completed write replaces the armed unplug with the new response's flag.
    unplugOnNextRead = response.unplugWhileAnswerAwaited;
    serveWaitingReads();
}

void EmulatedUsbNode::queueAnswer(std::vector<std::uint8_t> bytes, std::chrono::milliseconds delay)
{
    answers.push_back({ std::move(bytes), std::chrono::steady_clock::now() + delay });
    // An answer with no delay is served by the caller's own serveWaitingReads. Only a positive
    // delay needs the timer thread. Even an immediate answer still waits behind a late one ahead
    // of it, because only the front answer is checked.
    if (delay <= std::chrono::milliseconds(0))
        return;
    if (!lateAnswerThread.joinable())
        lateAnswerThread = std::thread([this] { deliverLateAnswers(); });
    answersChanged.notify_all();
}

// Holds the mutex except while waiting. It sleeps until an answer and a read both exist, then
// until the front answer is due. Every wake re-checks all conditions, whether it came from a
// notify, a timeout or a spurious return.
void EmulatedUsbNode::deliverLateAnswers()
{
    std::unique_lock lock(mutex);
    while (!stopping)
    {
        if (answers.empty() || waitingReads.empty())
        {
            answersChanged.wait(lock);
            continue;
        }
        const auto due = answers.front().due;
        if (std::chrono::steady_clock::now() < due)
        {
            answersChanged.wait_until(lock, due);
            continue;
        }
        serveWaitingReads();
        updateDeviceNode();
    }
}

void EmulatedUsbNode::clearHalt(UMockdevIoctlClient* client, UMockdevIoctlData* argument)
{
    if (removed)
        return completeWithError(client, ENODEV);
    // The argument points to the endpoint number.
    auto* resolved = resolve(argument, 0, sizeof(unsigned int));
    if (resolved == nullptr)
        return completeWithError(client, EFAULT);
    unsigned int endpoint = 0;
    std::memcpy(&endpoint, resolved->data, sizeof endpoint);
    g_object_unref(resolved);
    // Clearing any other endpoint succeeds and changes nothing.
    if (function && endpoint == function->inEndpoint)
        inEndpointHalted = false;
    completeOk(client);
}

void EmulatedUsbNode::serveWaitingReads()
{
    bool delivered = false;
    const auto now = std::chrono::steady_clock::now();
    // Answers are handed out in order, and the loop stops at the first one not yet due. For
    // example, a 10-byte answer in an 8-byte URB copies 8 bytes, finishes with -EOVERFLOW and
    // loses the last 2.
    while (!waitingReads.empty() && !answers.empty() && answers.front().due <= now)
    {
        Urb urb = waitingReads.front();
        waitingReads.pop_front();
        const auto answer = std::move(answers.front().bytes);
        answers.pop_front();
        const auto copied = std::min<std::size_t>(answer.size(), static_cast<std::size_t>(urb.length));
        if (copied > 0)
            std::memcpy(urb.buffer->data, answer.data(), copied);
        // More bytes than the host asked for overflow its buffer, as on a real bus.
        finish(urb, static_cast<int>(copied), answer.size() > copied ? -EOVERFLOW : 0);
        delivered = true;
    }
    // The device is told once per call, however many answers were collected.
    if (delivered)
        simulated->usbAnswerCollected();
}

void EmulatedUsbNode::reap(UMockdevIoctlClient* client, UMockdevIoctlData* argument)
{
    // Neither reap request blocks: with nothing finished, both fail with EAGAIN, or with ENODEV
    // after removal.
    if (finished.empty())
        return completeWithError(client, removed ? ENODEV : EAGAIN);
    auto* target = resolve(argument, 0, sizeof(void*));
    if (target == nullptr)
        return completeWithError(client, EFAULT);
    Urb urb = finished.front();
    finished.pop_front();
    // This stores the URB's address in the client's memory, which is the value libusb expects
    // back, and then drops the node's references.
    umockdev_ioctl_data_set_ptr(target, 0, urb.request);
    completeOk(client);
    g_object_unref(target);
    release(urb);
}

void EmulatedUsbNode::discard(UMockdevIoctlClient* client, UMockdevIoctlData* argument)
{
    // The argument's value is the client-side address of the URB, which is compared with
    // client_addr of each held request.
    gulong address = 0;
    std::memcpy(&address, argument->data,
                std::min<std::size_t>(sizeof address, static_cast<std::size_t>(argument->data_len)));
    for (auto* queue : { &waitingReads, &stalledWrites })
    {
        const auto found = std::find_if(queue->begin(), queue->end(),
                                        [address](const Urb& urb) { return urb.request->client_addr == address; });
        if (found == queue->end())
            continue;
        const Urb urb = *found;
        queue->erase(found);
        // A discarded URB is not freed here; it finishes with -ECONNRESET and must still be
        // reaped.
        finish(urb, 0, -ECONNRESET);
        return completeOk(client);
    }
    // Already finished: the kernel says the same.
    completeWithError(client, EINVAL);
}

void EmulatedUsbNode::finish(Urb urb, int actualLength, int status)
{
    // Only the status fields are written. The resolved data stays referenced until reap releases
    // it.
    auto& fields = urbOf(urb.request);
    fields.actual_length = actualLength;
    fields.status = status;
    finished.push_back(urb);
}

void EmulatedUsbNode::release(Urb& urb)
{
    if (urb.buffer != nullptr)
        g_object_unref(urb.buffer);
    if (urb.request != nullptr)
        g_object_unref(urb.request);
    // Resetting to empty makes a second release of the same copy harmless.
    urb = {};
}

void EmulatedUsbNode::markRemoved()
{
    const std::lock_guard lock(mutex);
    removed = true;
    unplugOnNextRead = false;
    // Answers not yet collected are dropped. Finished URBs stay, so the client can still reap
    // them.
    answers.clear();
    for (auto* queue : { &waitingReads, &stalledWrites })
    {
        while (!queue->empty())
        {
            const Urb urb = queue->front();
            queue->pop_front();
            finish(urb, 0, -ESHUTDOWN);
        }
    }
    updateDeviceNode();
}

void EmulatedUsbNode::updateDeviceNode()
{
    if (fifo < 0)
        return;
    std::array<char, fifoCapacity> bytes{};
    const bool shouldBeFull = finished.empty();
    // The FIFO changes only when the state flips. While it is full, a poll for POLLOUT sleeps;
    // draining it wakes the client to reap.
    if (shouldBeFull == fifoFull)
        return;
    if (shouldBeFull)
        while (::write(fifo, bytes.data(), bytes.size()) > 0)
        {
        }
    else
        while (::read(fifo, bytes.data(), bytes.size()) > 0)
        {
        }
    fifoFull = shouldBeFull;
}
} // namespace Varnel::Sim
