#pragma once

#include "sim/device/SimulatedDevice.h"

#include <umockdev.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Varnel::Sim
{
// One appearance of a device on the emulated bus: its usbfs device node and
// the ioctls libusb's Linux backend sends to it. Bulk OUT transfers to the
// device's function endpoints go to the SimulatedDevice at once; its answers
// wait for the bulk IN transfers that collect them.
//
// The node is a FIFO that the emulation keeps full while nothing can be
// reaped and drains when a URB finishes, so libusb's poll() for POLLOUT
// sleeps until there is something to reap instead of spinning.
//
// ioctls arrive on umockdev's worker thread; everything is guarded by one
// mutex and nothing there blocks. An answer the device gives late is handed
// to the waiting read by a timer thread of the node's own, in order: the
// answers after it wait behind it, as in a device's IN endpoint buffer.
class EmulatedUsbNode
{
public:
    struct Address
    {
        int busNumber = 1;
        int deviceNumber = 2;
    };

    // The vendor-class function the device serves on this appearance.
    struct Function
    {
        Channel channel = Channel::bootloader;
        std::uint8_t outEndpoint = 0;
        std::uint8_t inEndpoint = 0;
    };

    EmulatedUsbNode(std::shared_ptr<SimulatedDevice> device, Address address, std::optional<Function> function,
                    std::function<void(EmulatedUsbNode&)> requestRemoval);
    ~EmulatedUsbNode();
    EmulatedUsbNode(const EmulatedUsbNode&) = delete;
    EmulatedUsbNode& operator=(const EmulatedUsbNode&) = delete;

    // Makes the FIFO under the testbed's root; false on failure.
    bool createDeviceNode(const std::string& rootFolder);

    // The device left the bus: transfers in flight end with -ESHUTDOWN, and
    // every later request fails with ENODEV.
    void markRemoved();

    UMockdevIoctlBase* ioctlHandler() const { return handler; }
    const Address& address() const { return busAddress; }
    // "/dev/bus/usb/BBB/DDD".
    std::string devicePath() const;
    SimulatedDevice& device() const { return *simulated; }

private:
    struct Urb
    {
        UMockdevIoctlData* request = nullptr; // the usbdevfs_urb, resolved
        UMockdevIoctlData* buffer = nullptr;  // its data buffer, resolved
        std::uint8_t endpoint = 0;
        int length = 0;
    };

    static gboolean onIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, gpointer node);
    void handleIoctl(UMockdevIoctlClient* client);
    void submit(UMockdevIoctlClient* client, UMockdevIoctlData* argument);
    void reap(UMockdevIoctlClient* client, UMockdevIoctlData* argument);
    void discard(UMockdevIoctlClient* client, UMockdevIoctlData* argument);
    void answerCapabilities(UMockdevIoctlClient* client, UMockdevIoctlData* argument);
    void answerConnectInfo(UMockdevIoctlClient* client, UMockdevIoctlData* argument);
    void answerPlainRequest(UMockdevIoctlClient* client);

    struct Answer
    {
        std::vector<std::uint8_t> bytes;
        std::chrono::steady_clock::time_point due;
    };

    void takeOutTransfer(Urb urb);
    void queueAnswer(std::vector<std::uint8_t> bytes, std::chrono::milliseconds delay);
    void serveWaitingReads();
    void clearHalt(UMockdevIoctlClient* client, UMockdevIoctlData* argument);
    void deliverLateAnswers();
    void finish(Urb urb, int actualLength, int status);
    static void release(Urb& urb);
    void updateDeviceNode();

    std::shared_ptr<SimulatedDevice> simulated;
    const Address busAddress;
    const std::optional<Function> function;
    const std::function<void(EmulatedUsbNode&)> removalRequest;
    UMockdevIoctlBase* handler = nullptr;
    int fifo = -1;

    std::mutex mutex;
    std::deque<Urb> waitingReads;
    std::deque<Urb> stalledWrites;
    std::deque<Urb> finished;
    std::deque<Answer> answers;
    bool removed = false;
    bool unplugOnNextRead = false;
    bool fifoFull = false;
    bool inEndpointHalted = false;

    // Wakes the timer thread when a late answer is queued or the node goes.
    std::condition_variable answersChanged;
    bool stopping = false;
    // Started with the first late answer; last, so it stops first.
    std::thread lateAnswerThread;
};
} // namespace Varnel::Sim
