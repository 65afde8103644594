#pragma once

#include <chrono>
#include <cstdint>
#include <span>

struct libusb_device;
struct libusb_device_handle;
struct libusb_config_descriptor;

namespace Varnel
{
// Finds, opens and talks to one vendor-class interface of the instrument
// through libusb's default context: a device matches when it carries the
// maker's vendor id and one of its product ids, and the interface at the
// link's number has vendor class and the link's two bulk endpoints first (in
// either order).
//
// The link is synchronous and has no locks; one thread uses it at a time.
// `connected` is what the link's users last established: the link itself only
// clears it, when the device goes away during a transfer.
class UsbLink
{
public:
    UsbLink(int interfaceToClaim, std::uint8_t outAddress, std::uint8_t inAddress);
    ~UsbLink();
    UsbLink(const UsbLink&) = delete;
    UsbLink& operator=(const UsbLink&) = delete;

    // Opens and claims the first matching device. Returns 0, or the libusb
    // error: LIBUSB_ERROR_NO_DEVICE (-4) when nothing matched. Leaves
    // `connected` to the caller.
    int open();

    // Rescans the attached devices without opening any.
    void countDevices();

    // Releases the interface and closes the handle, if any; `connected` is
    // left as it is.
    void close();

    // Closes when connected, then clears `connected`: the device is never
    // held between operations.
    void disconnect();

    bool hasHandle() const { return handle != nullptr; }

    // libusb could not be initialised when the link was made; every operation
    // then fails. Never recovers.
    bool unusable = false;
    // Devices that matched in the last scan.
    std::int32_t matchingDevices = 0;
    // 0, a negative libusb error code, or UsbProtocol::shortTransferResult;
    // right after construction the result of the libusb initialisation.
    std::int32_t lastUsbResult = 0;
    const int interfaceNumber;
    const std::uint8_t outEndpoint;
    const std::uint8_t inEndpoint;
    // Holds an open handle with the interface claimed, as the link's users
    // last established.
    bool connected = false;

    // The time-out of every bulk transfer is fixed in use; tests of the
    // layers above may shorten it to keep time-out cases quick.
    void setTransferTimeout(std::chrono::milliseconds newTimeout) { transferTimeout = newTimeout; }

protected:
    // Whether a request may go out now: the checks made before each transfer.
    enum class Readiness
    {
        ready,
        unusable,
        notConnected,
    };
    Readiness readiness();

    // One bulk transfer of exactly bytes.size() bytes. Returns and stores 0,
    // the libusb error, or UsbProtocol::shortTransferResult when fewer bytes
    // moved. When the device is gone (-4) the link closes itself; an I/O
    // error (-1) of a device that has left the bus counts as gone.
    int transfer(std::uint8_t endpoint, std::span<std::uint8_t> bytes);

    // One read of whatever the endpoint holds (up to a packet), waiting as
    // long as a transfer does, and thrown away; the result is not stored.
    // 0 when something came, otherwise the libusb error.
    int readAway(std::uint8_t endpoint);

    // Clears a halt of the endpoint (a stall), so that transfers go again.
    void clearHalt(std::uint8_t endpoint);

private:
    libusb_device* scan(libusb_device* const* devices);
    bool interfaceMatches(const libusb_config_descriptor& configuration) const;
    int prepareConfiguration(libusb_device_handle* opened);
    int failOpen(libusb_device_handle* opened, int result);
    void releaseHandle();
    bool hasLeftTheBus() const;

    libusb_device_handle* handle = nullptr;
    std::chrono::milliseconds transferTimeout;
};
} // namespace Varnel
