// The emulated bus itself: it tells libusb of every device that comes or goes
// by a uevent, while the code under test starts and ends libusb contexts
// whenever it likes, and however slowly the process reads its uevents.
#include "sim/usb/UsbTestbed.h"

#include <gtest/gtest.h>
#include <libusb.h>

#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Varnel::Sim;

// libusb 1.0.26 can lose the devices its hotplug thread is adding for a
// context that ends at that moment: a leak inside libusb, which this test
// provokes hundreds of times on purpose. Only this binary overlooks it.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libusb-1.0.so\n";
}

TEST(UsbTestbed, LibusbContextsMayEndWhileDevicesComeAndGo)
{
    UsbTestbed testbed;
    ASSERT_TRUE(testbed.isReady());
    auto device = std::make_shared<SimulatedDevice>(DeviceSettings{});
    testbed.attach(device);

    // Each change is carried out on the bus's own thread while the context
    // ends; a uevent that met a closing listener would abort the process.
    constexpr int changes = 300;
    for (int change = 0; change < changes; ++change)
    {
        libusb_context* context = nullptr;
        ASSERT_EQ(libusb_init(&context), LIBUSB_SUCCESS);
        if (change % 2 == 0)
            device->unplug();
        else
            device->plugIn();
        libusb_exit(context);
    }

    EXPECT_TRUE(testbed.waitUntilSettled(std::chrono::seconds(60)));
    EXPECT_EQ(testbed.devicesOnBus(), 1);
}

namespace
{
// The ACTION property of a uevent as a udev monitor receives it: a header,
// then NUL-separated KEY=value properties.
std::string actionOf(const std::string& message)
{
    const std::string key = "ACTION=";
    const auto start = message.find(key);
    if (start == std::string::npos)
        return "?";
    const auto valueStart = start + key.size();
    return message.substr(valueStart, message.find('\0', valueStart) - valueStart);
}

// A uevent listener of the process that reads one message at a time, much
// more slowly than the bus changes: as a udev monitor whose thread a loaded
// machine does not schedule for a while.
class SlowUeventListener
{
public:
    SlowUeventListener()
        : fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT))
    {
        sockaddr_nl address{};
        address.nl_family = AF_NETLINK;
        address.nl_groups = 2;
        bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (bound)
            reader = std::thread([this] { readSlowly(); });
    }
    ~SlowUeventListener()
    {
        stop = true;
        if (reader.joinable())
            reader.join();
        if (fd >= 0)
            close(fd);
    }
    SlowUeventListener(const SlowUeventListener&) = delete;
    SlowUeventListener& operator=(const SlowUeventListener&) = delete;

    bool isListening() const { return bound; }

    // The actions of the uevents read so far, in order.
    std::vector<std::string> actions()
    {
        const std::lock_guard lock(mutex);
        return received;
    }

private:
    void readSlowly()
    {
        while (!stop)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::array<char, 8192> message{};
            const auto length = recv(fd, message.data(), message.size(), MSG_DONTWAIT);
            if (length <= 0)
                continue;
            const std::lock_guard lock(mutex);
            received.push_back(actionOf(std::string(message.data(), static_cast<size_t>(length))));
        }
    }

    const int fd;
    bool bound = false;
    std::atomic<bool> stop{ false };
    std::mutex mutex;
    std::vector<std::string> received;
    std::thread reader;
};
} // namespace

TEST(UsbTestbed, AListenerThatReadsSlowlyMissesNoUeventAndStopsNothing)
{
    UsbTestbed testbed;
    ASSERT_TRUE(testbed.isReady());
    auto device = std::make_shared<SimulatedDevice>(DeviceSettings{});
    testbed.attach(device);
    SlowUeventListener listener;
    ASSERT_TRUE(listener.isListening());

    // Three times as many changes as a listener's queue holds, each carried
    // out before the next is asked for.
    constexpr int changes = 30;
    std::vector<std::string> expected;
    for (int change = 0; change < changes; ++change)
    {
        if (change % 2 == 0)
            device->unplug();
        else
            device->plugIn();
        expected.push_back(change % 2 == 0 ? "remove" : "add");
        ASSERT_TRUE(testbed.waitUntilSettled(std::chrono::seconds(60)));
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (listener.actions().size() < expected.size() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(listener.actions(), expected);
    EXPECT_EQ(testbed.devicesOnBus(), 1);
}
