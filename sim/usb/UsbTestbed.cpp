/*
 * Emulates a USB bus on a umockdev testbed, so the system's libusb sees device nodes, sysfs
 * records and uevents of simulated devices. UsbTestbed forwards to a private Bus, which observes
 * each attached SimulatedDevice and turns its restarts, unplugs and plug-ins into timed add and
 * remove actions. One worker thread takes those actions in due-time order and carries each out
 * without holding the queue lock: an add builds descriptors, an EmulatedUsbNode and a udev record,
 * while a remove marks the node gone and sends the remove uevent. queueMutex guards the queue;
 * slotsMutex guards each slot's appearance and the sysfs paths.
 */
#include "sim/usb/UsbTestbed.h"

#include "sim/usb/EmulatedUsbNode.h"
#include "sim/usb/UeventPacing.h"
#include "sim/usb/UsbDescriptors.h"
#include "usb/UsbProtocol.h"

#include <libusb.h>
#include <umockdev.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

namespace Varnel::Sim
{
namespace
{
using Clock = std::chrono::steady_clock;

// Device numbers 2 to 127 on a bus; a fresh one for every appearance, as
// the kernel hands them out, so a re-enumerated device is a new device.
constexpr int firstDeviceNumber = 2;
// Past this number nextAddress starts again at firstDeviceNumber on the next bus number, so no
// address is handed out twice.
constexpr int lastDeviceNumber = 127;
// How long a uevent waits for a listener that does not read: far beyond any
// scheduling delay, short of a test's own time-out.
constexpr std::chrono::seconds ueventListenerPatience{ 30 };

// Maps a test shape to interface 0's class and endpoints; standard, and any value the switch does
// not list, fall through to the return after it.
InterfaceShape bootloaderInterface(BootloaderInterfaceShape shape)
{
    using namespace UsbProtocol;
    switch (shape)
    {
    case BootloaderInterfaceShape::swappedEndpoints:
        return { interfaceClassVendor, 0, { { bootloaderInEndpoint }, { bootloaderOutEndpoint } } };
    case BootloaderInterfaceShape::oneEndpoint: return { interfaceClassVendor, 0, { { bootloaderOutEndpoint } } };
    case BootloaderInterfaceShape::wrongClass:
        return { 0x08, 0, { { bootloaderOutEndpoint }, { bootloaderInEndpoint } } };
    case BootloaderInterfaceShape::standard: break;
    }
    return { interfaceClassVendor, 0, { { bootloaderOutEndpoint }, { bootloaderInEndpoint } } };
}

// Bootloader mode has a single interface; firmware mode has two, or five with the vendor
// interface, and that fifth sits at position 4, which descriptorBytes numbers as interface 4.
DeviceShape shapeOf(const DeviceSettings& settings, DeviceMode mode, const UsbAttachOptions& options)
{
    using namespace UsbProtocol;
    DeviceShape shape;
    shape.vendorId = options.vendorId.value_or(UsbProtocol::vendorId);
    if (mode == DeviceMode::bootloader)
    {
        shape.productId = settings.bootloaderProductId;
        shape.interfaces = { bootloaderInterface(options.bootloaderShape) };
        return shape;
    }
    shape.productId = settings.firmwareProductId;
    // Audio control and MIDI streaming, then, with the vendor interface, two
    // more functions and interface 4.
    shape.interfaces = { { 0x01, 0x01, {} }, { 0x01, 0x03, { { 0x02 }, { 0x82 } } } };
    if (settings.vendorInterface)
    {
        shape.interfaces.push_back({ 0xFE, 0x01, {} });
        shape.interfaces.push_back({ 0x03, 0x00, { { 0x84 } } });
        shape.interfaces.push_back({ interfaceClassVendor, 0, { { vendorOutEndpoint }, { vendorInEndpoint } } });
    }
    return shape;
}

// The function the device serves on an appearance, when its interface is
// there: interface 4 of the firmware, interface 0 of the bootloader.
std::optional<EmulatedUsbNode::Function> functionOf(const DeviceShape& shape, DeviceMode mode)
{
    using namespace UsbProtocol;
    const auto index =
        static_cast<std::size_t>(mode == DeviceMode::bootloader ? bootloaderInterfaceNumber : vendorInterfaceNumber);
    // A firmware shape without the vendor interface has only positions 0 and 1, so its appearance
    // serves no function.
    if (shape.interfaces.size() <= index)
        return std::nullopt;
    EmulatedUsbNode::Function function;
    function.channel = mode == DeviceMode::bootloader ? Channel::bootloader : Channel::vendor;
    for (const auto& endpoint : shape.interfaces[index].endpoints)
    {
        // Bit 0x80 of an endpoint address marks the IN direction; with a single endpoint, as in
        // the oneEndpoint shape, the other field keeps Function's default.
        if ((endpoint.address & 0x80) != 0)
            function.inEndpoint = endpoint.address;
        else
            function.outEndpoint = endpoint.address;
    }
    return function;
}

// Two lowercase hex digits per byte for the record's H: line: {18, 1} gives "1201"; the buffer's
// third char holds snprintf's terminator.
std::string hexOf(const std::vector<std::uint8_t>& bytes)
{
    std::string text;
    std::array<char, 3> digits{};
    for (const auto byte : bytes)
    {
        std::snprintf(digits.data(), digits.size(), "%02x", byte);
        text += digits.data();
    }
    return text;
}

// Output past 63 characters is cut off by the fixed buffer. Callers whose pattern has one
// conversion pass 0 as the second value, which snprintf ignores.
std::string format(const char* pattern, int first, int second)
{
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), pattern, first, second);
    return text.data();
}
} // namespace

// The emulated bus: the umockdev testbed, the appearances of the attached
// devices, and a worker thread that carries out every change of the bus in
// time order (restarts come back after a delay).
class UsbTestbed::Bus final : public DeviceObserver
{
public:
    Bus();
    ~Bus() override;
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    bool isReady() const { return testbed != nullptr && !root.empty(); }
    void attach(std::shared_ptr<SimulatedDevice> device, UsbAttachOptions options);
    bool waitUntilSettled(std::chrono::milliseconds timeout);
    int devicesOnBus() const;
    bool setActiveConfiguration(const SimulatedDevice& device, int configuration);
    const std::string& rootFolder() const { return root; }

    void deviceRestarting(SimulatedDevice& device, DeviceMode mode, std::chrono::milliseconds delay) override;
    void deviceUnplugged(SimulatedDevice& device) override;
    void devicePluggedIn(SimulatedDevice& device, DeviceMode mode) override;

private:
    // An attached device and its current appearance, if any.
    struct Slot
    {
        std::shared_ptr<SimulatedDevice> device;
        UsbAttachOptions options;
        // One-based position in slots, fixed for the slot's life, so every appearance of a device
        // uses the same port in its sysfs path.
        int port = 0;
        // Points into nodes, which owns it; null while the device is off the bus. Read and written
        // under slotsMutex.
        EmulatedUsbNode* onBus = nullptr;
    };

    enum class ActionKind
    {
        add,
        remove,
    };
    struct Action
    {
        ActionKind kind = ActionKind::add;
        Slot* slot = nullptr;
        // For remove: only this appearance (none: whatever is on the bus).
        EmulatedUsbNode* node = nullptr;
    };

    Slot* slotOf(const SimulatedDevice& device);
    void schedule(Action action, Clock::time_point when);
    void runWorker();
    void carryOut(const Action& action, Clock::time_point when);
    void addAppearance(Slot& slot);
    void removeAppearance(Slot& slot);
    // Every uevent of the bus (added devices send one too) goes through here.
    void waitForRoomAtUeventListeners() const;
    EmulatedUsbNode::Address nextAddress();
    std::string sysfsPath(const Slot& slot, const EmulatedUsbNode::Address& address) const;

    UMockdevTestbed* testbed = nullptr;
    std::string root;
    // libusb listens for uevents while any of its contexts exists, on a
    // socket of the testbed that umockdev sends each uevent to; umockdev
    // aborts the process when that listener closes in the middle of a send.
    // This context keeps the listener open for as long as the bus sends,
    // however the contexts of the code under test come and go.
    libusb_context* listeningContext = nullptr;

    mutable std::mutex slotsMutex;
    std::vector<std::unique_ptr<Slot>> slots;
    // Every appearance ever made; a removed one stays, answering ENODEV to
    // libusb handles still open on it.
    std::vector<std::unique_ptr<EmulatedUsbNode>> nodes;
    std::map<EmulatedUsbNode*, std::string> sysfsPaths;
    int lastDeviceNumberUsed = firstDeviceNumber - 1;
    int busNumber = 1;

    std::mutex queueMutex;
    std::condition_variable queueChanged;
    // Keyed by due time; the worker takes the earliest, and actions due at the same instant run in
    // the order they were scheduled.
    std::multimap<Clock::time_point, Action> actions;
    // Counts actions taken off the queue but not finished, so waitUntilSettled does not report a
    // settled bus while one is still running.
    int actionsRunning = 0;
    bool stopping = false;
    std::thread worker;
};

// Order matters: the testbed and root, then the folders libusb checks once at context start, then
// the listening context, and only then the worker, so no action runs before the bus can send
// uevents.
UsbTestbed::Bus::Bus()
    : testbed(umockdev_testbed_new())
{
    if (testbed == nullptr)
        return;
    gchar* rootDir = umockdev_testbed_get_root_dir(testbed);
    root = rootDir != nullptr ? rootDir : "";
    g_free(rootDir);
    // libusb decides once, when its context starts, whether sysfs is there:
    // it must find the folders even while no device is attached.
    std::error_code error;
    std::filesystem::create_directories(root + "/sys/bus/usb/devices", error);
    std::filesystem::create_directories(root + "/dev/bus/usb", error);
    if (libusb_init(&listeningContext) != LIBUSB_SUCCESS)
    {
        // Without the listening context no worker starts, and the cleared root makes isReady
        // false.
        listeningContext = nullptr;
        root.clear();
        return;
    }
    worker = std::thread([this] { runWorker(); });
}

// Stops observing devices so no new actions arrive, then stops and joins the worker, dropping
// anything still queued. The listening context closes only once the worker, which sends uevents,
// is gone; every node is marked removed and detached from its handler before the testbed is
// released.
UsbTestbed::Bus::~Bus()
{
    for (auto& slot : slots)
        slot->device->removeObserver(*this);
    {
        const std::lock_guard lock(queueMutex);
        stopping = true;
    }
    queueChanged.notify_all();
    if (worker.joinable())
        worker.join();
    if (listeningContext != nullptr)
        libusb_exit(listeningContext);
    if (testbed == nullptr)
        return;
    for (auto& node : nodes)
    {
        node->markRemoved();
        umockdev_testbed_detach_ioctl(testbed, node->devicePath().c_str(), nullptr);
    }
    g_object_unref(testbed);
    nodes.clear();
}

// The slot is published before the device is observed, so any callback finds it through slotOf.
// The wait gives up after 30 s without saying so.
void UsbTestbed::Bus::attach(std::shared_ptr<SimulatedDevice> device, UsbAttachOptions options)
{
    Slot* slot = nullptr;
    {
        const std::lock_guard lock(slotsMutex);
        auto added = std::make_unique<Slot>();
        added->device = device;
        added->options = options;
        added->port = static_cast<int>(slots.size()) + 1;
        slot = added.get();
        slots.push_back(std::move(added));
    }
    device->addObserver(*this);
    schedule({ ActionKind::add, slot, nullptr }, Clock::now());
    waitUntilSettled(std::chrono::seconds(30));
}

// Linear search; null for a device never attached here, so callbacks from such a device are
// ignored. Slots are never erased, so the pointer stays valid for the bus's life.
UsbTestbed::Bus::Slot* UsbTestbed::Bus::slotOf(const SimulatedDevice& device)
{
    const std::lock_guard lock(slotsMutex);
    for (auto& slot : slots)
        if (slot->device.get() == &device)
            return slot.get();
    return nullptr;
}

// The mode is unused: addAppearance reads the device's mode when the add runs. A 100 ms delay puts
// the remove at now and the add at now + 100 ms.
void UsbTestbed::Bus::deviceRestarting(SimulatedDevice& device, DeviceMode, std::chrono::milliseconds delay)
{
    if (auto* slot = slotOf(device))
    {
        const auto now = Clock::now();
        schedule({ ActionKind::remove, slot, nullptr }, now);
        schedule({ ActionKind::add, slot, nullptr }, now + delay);
    }
}

void UsbTestbed::Bus::deviceUnplugged(SimulatedDevice& device)
{
    if (auto* slot = slotOf(device))
        schedule({ ActionKind::remove, slot, nullptr }, Clock::now());
}

void UsbTestbed::Bus::devicePluggedIn(SimulatedDevice& device, DeviceMode)
{
    if (auto* slot = slotOf(device))
        schedule({ ActionKind::add, slot, nullptr }, Clock::now());
}

void UsbTestbed::Bus::schedule(Action action, Clock::time_point when)
{
    {
        const std::lock_guard lock(queueMutex);
        actions.emplace(when, action);
    }
    queueChanged.notify_all();
}

// True once the queue is empty and no action is running; false if that has not happened within the
// timeout.
bool UsbTestbed::Bus::waitUntilSettled(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(queueMutex);
    return queueChanged.wait_for(lock, timeout, [this] { return actions.empty() && actionsRunning == 0; });
}

// Holds queueMutex except while carrying out an action, so schedule can be called from inside one
// (a retried add, a node's removal request) without deadlock.
void UsbTestbed::Bus::runWorker()
{
    std::unique_lock lock(queueMutex);
    while (!stopping)
    {
        if (actions.empty())
        {
            queueChanged.wait(lock);
            continue;
        }
        const auto next = actions.begin();
        // Not due yet: sleep until it is, or until schedule adds an earlier action, then look at
        // the queue again.
        if (next->first > Clock::now())
        {
            queueChanged.wait_until(lock, next->first);
            continue;
        }
        const auto when = next->first;
        const Action action = next->second;
        actions.erase(next);
        ++actionsRunning;
        // The action is copied and erased before unlocking, so the queue may change while it runs.
        lock.unlock();
        carryOut(action, when);
        lock.lock();
        --actionsRunning;
        queueChanged.notify_all();
    }
}

void UsbTestbed::Bus::carryOut(const Action& action, Clock::time_point when)
{
    auto& slot = *action.slot;
    if (action.kind == ActionKind::remove)
    {
        // A remove tied to one node applies only while that node is still the slot's appearance,
        // so a late request from an earlier appearance leaves a newer one in place.
        if (action.node == nullptr || action.node == slot.onBus)
            removeAppearance(slot);
        return;
    }
    if (slot.onBus != nullptr || !slot.device->isAttached())
        return;
    // A restart that happened after this one was scheduled is not over yet.
    if (!slot.device->isPresent())
    {
        // Retried 1 ms after the later of its due time and now: due at 100 ms and run at 105 ms,
        // it comes back at 106 ms.
        schedule(action, std::max(when, Clock::now()) + std::chrono::milliseconds(1));
        return;
    }
    addAppearance(slot);
}

// Runs only on the worker, through addAppearance. After bus 1, device 127 comes bus 2, device 2.
EmulatedUsbNode::Address UsbTestbed::Bus::nextAddress()
{
    if (++lastDeviceNumberUsed > lastDeviceNumber)
    {
        lastDeviceNumberUsed = firstDeviceNumber;
        ++busNumber;
    }
    return { busNumber, lastDeviceNumberUsed };
}

// Bus 1 and port 2 give /sys/devices/pci0000:00/0000:00:14.0/usb1/1-2.
std::string UsbTestbed::Bus::sysfsPath(const Slot& slot, const EmulatedUsbNode::Address& address) const
{
    return format("/sys/devices/pci0000:00/0000:00:14.0/usb%d/%d-", address.busNumber, address.busNumber)
           + std::to_string(slot.port);
}

// If the device node cannot be created or its ioctl handler cannot be attached, the function
// returns, the node is destroyed and the slot stays off the bus.
void UsbTestbed::Bus::addAppearance(Slot& slot)
{
    const auto mode = slot.device->mode();
    const auto shape = shapeOf(slot.device->settings(), mode, slot.options);
    const auto address = nextAddress();
    auto node = std::make_unique<EmulatedUsbNode>(slot.device, address, functionOf(shape, mode),
                                                  [this, &slot](EmulatedUsbNode& which) {
                                                      schedule({ ActionKind::remove, &slot, &which }, Clock::now());
                                                  });
    if (!node->createDeviceNode(root))
        return;
    const auto devicePath = node->devicePath();
    if (!umockdev_testbed_attach_ioctl(testbed, devicePath.c_str(), node->ioctlHandler(), nullptr))
        return;

    const auto path = sysfsPath(slot, address);
    std::string record = "P: " + path.substr(4) + "\n";
    record += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n";
    record += "E: DEVNAME=" + devicePath + "\n";
    record += format("E: BUSNUM=%03d\nE: DEVNUM=%03d\n", address.busNumber, address.deviceNumber);
    // The escaped newline at the end of each A: value makes the attribute read as sysfs files do.
    record += format("A: busnum=%d\\n\nA: devnum=%d\\n\n", address.busNumber, address.deviceNumber);
    record += "A: speed=480\\n\n";
    record += format("A: bConfigurationValue=%d\\n\n", slot.options.activeConfiguration, 0);
    // The minor number counts devices across buses, 128 per bus: bus 1, device 2 gives 1; bus 2,
    // device 2 gives 129.
    record += format("A: dev=189:%d\\n\n", (address.busNumber - 1) * 128 + address.deviceNumber - 1, 0);
    record += "H: descriptors=" + hexOf(descriptorBytes(shape)) + "\n";
    waitForRoomAtUeventListeners();
    if (!umockdev_testbed_add_from_string(testbed, record.c_str(), nullptr))
    {
        umockdev_testbed_detach_ioctl(testbed, devicePath.c_str(), nullptr);
        return;
    }
    const std::lock_guard lock(slotsMutex);
    slot.onBus = node.get();
    sysfsPaths[node.get()] = path;
    nodes.push_back(std::move(node));
}

// Takes and clears the appearance under the lock, then talks to umockdev without it. A slot with
// no appearance is left as it is.
void UsbTestbed::Bus::removeAppearance(Slot& slot)
{
    EmulatedUsbNode* node = nullptr;
    std::string path;
    {
        const std::lock_guard lock(slotsMutex);
        node = slot.onBus;
        if (node == nullptr)
            return;
        slot.onBus = nullptr;
        path = sysfsPaths[node];
    }
    // Transfers in flight end first, then libusb hears of the removal, as
    // when a cable is pulled.
    node->markRemoved();
    waitForRoomAtUeventListeners();
    umockdev_testbed_uevent(testbed, path.c_str(), "remove");
    umockdev_testbed_remove_device(testbed, path.c_str());
}

void UsbTestbed::Bus::waitForRoomAtUeventListeners() const
{
    if (!waitUntilUeventListenersHaveReadAll(root, ueventListenerPatience))
        std::fprintf(stderr, "emulated USB bus: a uevent listener has not read its uevents for %lld s\n",
                     static_cast<long long>(ueventListenerPatience.count()));
}

int UsbTestbed::Bus::devicesOnBus() const
{
    const std::lock_guard lock(slotsMutex);
    return static_cast<int>(
        std::count_if(slots.begin(), slots.end(), [](const auto& slot) { return slot->onBus != nullptr; }));
}

// Finds the current appearance's path under the lock and writes the attribute after releasing it;
// the value holds only until the next appearance.
bool UsbTestbed::Bus::setActiveConfiguration(const SimulatedDevice& device, int configuration)
{
    std::string path;
    {
        const std::lock_guard lock(slotsMutex);
        for (const auto& slot : slots)
            if (slot->device.get() == &device && slot->onBus != nullptr)
                path = sysfsPaths[slot->onBus];
    }
    if (path.empty())
        return false;
    umockdev_testbed_set_attribute_int(testbed, path.c_str(), "bConfigurationValue", configuration);
    return true;
}

UsbTestbed::UsbTestbed()
    : bus(std::make_unique<Bus>())
{
}

UsbTestbed::~UsbTestbed() = default;

bool UsbTestbed::isReady() const
{
    return bus->isReady();
}

void UsbTestbed::attach(std::shared_ptr<SimulatedDevice> device, UsbAttachOptions options)
{
    bus->attach(std::move(device), options);
}

bool UsbTestbed::waitUntilSettled(std::chrono::milliseconds timeout)
{
    return bus->waitUntilSettled(timeout);
}

int UsbTestbed::devicesOnBus() const
{
    return bus->devicesOnBus();
}

bool UsbTestbed::setActiveConfiguration(const SimulatedDevice& device, int configuration)
{
    return bus->setActiveConfiguration(device, configuration);
}

std::string UsbTestbed::rootFolder() const
{
    return bus->rootFolder();
}
} // namespace Varnel::Sim
