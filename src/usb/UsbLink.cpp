/*
 * Finds, opens and talks to one vendor-class interface of the maker's device over libusb bulk
 * transfers. The constructor takes a reference to libusb's default context; if that fails,
 * unusable turns every later call into a no-op or an error. open lists the devices, scan takes the
 * first one whose active configuration carries the wanted interface and endpoint pair, and the
 * handle is kept until close. Each transfer stores its libusb result in lastUsbResult. A device
 * found gone clears connected and closes the handle, so readiness then reports notConnected.
 */
#include "usb/UsbLink.h"

#include "usb/LibusbSession.h"
#include "usb/UsbProtocol.h"

#include <libusb.h>

#include <algorithm>
#include <array>
#include <thread>

namespace Varnel
{
namespace
{
// Frees a device list and drops the references of its devices.
struct DeviceListOwner
{
    libusb_device** devices = nullptr;

    DeviceListOwner() = default;
    DeviceListOwner(const DeviceListOwner&) = delete;
    DeviceListOwner& operator=(const DeviceListOwner&) = delete;
    ~DeviceListOwner()
    {
        // Passing 1 drops the list's reference to each device; an opened handle keeps its own.
        if (devices != nullptr)
            libusb_free_device_list(devices, 1);
    }
};

bool isProductOfTheMaker(const libusb_device_descriptor& descriptor)
{
    return std::find(UsbProtocol::productIds.begin(), UsbProtocol::productIds.end(), descriptor.idProduct)
           != UsbProtocol::productIds.end();
}
} // namespace

UsbLink::UsbLink(int interfaceToClaim, std::uint8_t outAddress, std::uint8_t inAddress)
    : interfaceNumber(interfaceToClaim)
    , outEndpoint(outAddress)
    , inEndpoint(inAddress)
    , transferTimeout(UsbProtocol::transferTimeout)
{
    // The init error is kept so that open can report it later.
    lastUsbResult = LibusbSession::acquireDefaultContext();
    unusable = lastUsbResult != 0;
}

UsbLink::~UsbLink()
{
    // A failed acquire leaves no reference to drop and no handle to close.
    if (unusable)
        return;
    close();
    LibusbSession::releaseDefaultContext();
}

int UsbLink::open()
{
    if (unusable)
        return lastUsbResult;
    // Any earlier handle and its claim are released first, so opening again does not leak a
    // claimed interface.
    close();

    DeviceListOwner list;
    const auto count = libusb_get_device_list(nullptr, &list.devices);
    if (count < 0)
    {
        lastUsbResult = static_cast<int>(count);
        return lastUsbResult;
    }

    libusb_device* const device = scan(list.devices);
    if (device == nullptr)
        return lastUsbResult != 0 ? lastUsbResult : LIBUSB_ERROR_NO_DEVICE;

    libusb_device_handle* opened = nullptr;
    lastUsbResult = libusb_open(device, &opened);
    if (lastUsbResult != 0)
        return lastUsbResult;

    // Only the bootloader link sets the configuration, and it must do so before the claim below.
    if (interfaceNumber == UsbProtocol::bootloaderInterfaceNumber)
    {
        if (const int result = prepareConfiguration(opened); result != 0)
            return failOpen(opened, result);
    }

    lastUsbResult = libusb_claim_interface(opened, interfaceNumber);
    if (lastUsbResult != 0)
        return failOpen(opened, lastUsbResult);

    // The handle is stored only after a full success; every earlier failure goes through failOpen,
    // which closes the half-opened handle.
    handle = opened;
    return 0;
}

// The bootloader's interface lives in configuration 1. Linux refuses to set a
// configuration while any interface is claimed, so it is read first and set
// only when it differs, before the claim.
int UsbLink::prepareConfiguration(libusb_device_handle* opened)
{
    int active = 0;
    lastUsbResult = libusb_get_configuration(opened, &active);
    // A read error, or configuration 1 already being active, returns without calling set.
    if (lastUsbResult != 0 || active == UsbProtocol::bootloaderConfiguration)
        return lastUsbResult;
    lastUsbResult = libusb_set_configuration(opened, UsbProtocol::bootloaderConfiguration);
    return lastUsbResult;
}

int UsbLink::failOpen(libusb_device_handle* opened, int result)
{
    libusb_close(opened);
    return result;
}

void UsbLink::countDevices()
{
    if (unusable)
        return;
    DeviceListOwner list;
    const auto count = libusb_get_device_list(nullptr, &list.devices);
    if (count < 0)
    {
        // When the list cannot be read, the count drops to zero and the libusb error is kept.
        matchingDevices = 0;
        lastUsbResult = static_cast<int>(count);
        return;
    }
    // Only the side effects of the scan are wanted here: matchingDevices and lastUsbResult.
    scan(list.devices);
}

libusb_device* UsbLink::scan(libusb_device* const* devices)
{
    matchingDevices = 0;
    lastUsbResult = 0;
    libusb_device* firstMatch = nullptr;

    // libusb ends the device list with a null entry.
    for (auto* const* entry = devices; *entry != nullptr; ++entry)
    {
        libusb_device_descriptor descriptor{};
        libusb_get_device_descriptor(*entry, &descriptor);
        // The result of reading the descriptor is not checked, and lastUsbResult restarts at 0 for
        // each entry.
        lastUsbResult = 0;
        if (descriptor.idVendor != UsbProtocol::vendorId || !isProductOfTheMaker(descriptor))
            continue;

        libusb_config_descriptor* configuration = nullptr;
        lastUsbResult = libusb_get_active_config_descriptor(*entry, &configuration);
        if (lastUsbResult != 0)
            continue;
        const bool matches = interfaceMatches(*configuration);
        // The descriptor is freed before the match test's result is used, so a non-matching device
        // does not leak it.
        libusb_free_config_descriptor(configuration);
        if (!matches)
            continue;

        ++matchingDevices;
        // With two matching devices attached, matchingDevices becomes 2 and the first one listed
        // is the one returned.
        if (firstMatch == nullptr)
            firstMatch = *entry;
    }
    return firstMatch;
}

bool UsbLink::interfaceMatches(const libusb_config_descriptor& configuration) const
{
    // The interface number is used as an index into the interface array, so it is bounds-checked
    // first.
    if (interfaceNumber < 0 || configuration.bNumInterfaces <= interfaceNumber)
        return false;
    const auto& candidate = configuration.interface[interfaceNumber];
    if (candidate.num_altsetting < 1)
        return false;
    const auto& setting = candidate.altsetting[0];
    // Only alternate setting 0 is checked, and only its first two endpoints, in either order.
    if (setting.bInterfaceClass != UsbProtocol::interfaceClassVendor || setting.bNumEndpoints < 2)
        return false;
    const auto first = setting.endpoint[0].bEndpointAddress;
    const auto second = setting.endpoint[1].bEndpointAddress;
    return (first == outEndpoint && second == inEndpoint) || (first == inEndpoint && second == outEndpoint);
}

void UsbLink::close()
{
    if (unusable)
        return;
    releaseHandle();
}

void UsbLink::releaseHandle()
{
    if (handle == nullptr)
        return;
    libusb_release_interface(handle, interfaceNumber);
    libusb_close(handle);
    handle = nullptr;
}

void UsbLink::disconnect()
{
    if (connected)
        close();
    connected = false;
}

UsbLink::Readiness UsbLink::readiness()
{
    if (unusable)
        return Readiness::unusable;
    if (!connected)
        return Readiness::notConnected;
    if (handle == nullptr)
    {
        // A link marked connected but holding no handle is reset, so callers reconnect.
        connected = false;
        return Readiness::notConnected;
    }
    return Readiness::ready;
}

int UsbLink::readAway(std::uint8_t endpoint)
{
    std::array<std::uint8_t, 64> packet{};
    int moved = 0;
    // Up to 64 bytes are read into a scratch packet with the usual timeout and then discarded.
    const int result = libusb_bulk_transfer(handle, endpoint, packet.data(), static_cast<int>(packet.size()), &moved,
                                            static_cast<unsigned int>(transferTimeout.count()));
    if (result == LIBUSB_ERROR_NO_DEVICE)
    {
        lastUsbResult = result;
        connected = false;
        close();
    }
    // An overflow means a packet did arrive, so it counts as read away.
    return result == LIBUSB_ERROR_OVERFLOW ? 0 : result;
}

// A device pulled out in the middle of a transfer often fails that transfer
// with an I/O error (the host controller's protocol error), and only a later
// request would learn that it is gone. The system takes a moment to notice
// an unplug, so the link looks a few times before it takes the error as one
// of a device still there.
bool UsbLink::hasLeftTheBus() const
{
    // Five looks 100 ms apart give the system about half a second to notice an unplug.
    constexpr int looks = 5;
    constexpr auto lookInterval = std::chrono::milliseconds(100);
    for (int look = 0; look < looks; ++look)
    {
        int configuration = 0;
        if (libusb_get_configuration(handle, &configuration) == LIBUSB_ERROR_NO_DEVICE)
            return true;
        std::this_thread::sleep_for(lookInterval);
    }
    return false;
}

void UsbLink::clearHalt(std::uint8_t endpoint)
{
    if (handle != nullptr)
        libusb_clear_halt(handle, endpoint);
}

int UsbLink::transfer(std::uint8_t endpoint, std::span<std::uint8_t> bytes)
{
    int moved = 0;
    lastUsbResult = libusb_bulk_transfer(handle, endpoint, bytes.data(), static_cast<int>(bytes.size()), &moved,
                                         static_cast<unsigned int>(transferTimeout.count()));
    // A transfer that completes with fewer bytes than requested, for example 2 of the 4 answer
    // bytes, becomes shortTransferResult.
    if (lastUsbResult == 0 && moved < static_cast<int>(bytes.size()))
        lastUsbResult = UsbProtocol::shortTransferResult;
    if (lastUsbResult == LIBUSB_ERROR_IO && hasLeftTheBus())
        lastUsbResult = LIBUSB_ERROR_NO_DEVICE;
    if (lastUsbResult == LIBUSB_ERROR_NO_DEVICE)
    {
        // Closing here makes readiness report notConnected, so the link has to be opened anew.
        connected = false;
        close();
    }
    return lastUsbResult;
}
} // namespace Varnel
