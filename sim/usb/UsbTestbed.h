#pragma once

// USB emulation for tests and demos: the real libusb of the system talks to
// simulated instruments through umockdev, at the level of the kernel's usbfs
// (device nodes, URBs, uevents). Time-outs, unplugs (-4), short transfers,
// several devices and re-enumeration are therefore libusb's own behaviour.
//
// Use:
//   - Link varnel_sim_usb, and varnel_sim_usb_test_main as the test main (or
//     call ensureUsbEmulationPreloaded first in your own main).
//   - Make a UsbTestbed BEFORE any libusb context (any UsbLink), and destroy
//     every UsbLink before the testbed; one testbed at a time per process.
//   - attach() shared SimulatedDevices. Each appears as its normal firmware
//     (vendor id 0x28E9, the firmware product id, interface 4 with endpoints
//     0x03/0x83 when its vendor interface is enabled) or as its bootloader
//     (the bootloader product id, interface 0 of vendor class with endpoints
//     0x01/0x81), and from then on follows the device: a restart removes it
//     and adds it back in its new shape after the device's re-enumeration
//     delay; unplug() and plugIn() on the device take it off and put it on.
//   - waitUntilSettled() waits for re-enumerations in progress.
// The same SimulatedDevice can be attached to the simulated MIDI backend at
// the same time.

#include "sim/device/SimulatedDevice.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Varnel::Sim
{
// Shapes of the bootloader's interface 0, for matching tests.
enum class BootloaderInterfaceShape
{
    standard,         // vendor class, endpoints 0x01 then 0x81
    swappedEndpoints, // vendor class, endpoints 0x81 then 0x01
    oneEndpoint,      // vendor class, endpoint 0x01 only
    wrongClass,       // class 0x08, endpoints 0x01 then 0x81
};

struct UsbAttachOptions
{
    BootloaderInterfaceShape bootloaderShape = BootloaderInterfaceShape::standard;
    // Another vendor id than the maker's, for devices that must not match.
    std::optional<std::uint16_t> vendorId;
    // The configuration sysfs reports as active; the device only has
    // configuration 1, so another value makes its active configuration
    // unreadable.
    int activeConfiguration = 1;
};

class UsbTestbed
{
public:
    UsbTestbed();
    ~UsbTestbed();
    UsbTestbed(const UsbTestbed&) = delete;
    UsbTestbed& operator=(const UsbTestbed&) = delete;

    // False when umockdev could not set up the testbed (for example without
    // the preload library); nothing else works then.
    bool isReady() const;

    // Puts the device on the bus when it is attached and not restarting, and
    // returns once it is there.
    void attach(std::shared_ptr<SimulatedDevice> device, UsbAttachOptions options = {});

    // Waits until every restart in progress has brought its device back.
    bool waitUntilSettled(std::chrono::milliseconds timeout = std::chrono::seconds(30));

    // Appearances on the bus right now.
    int devicesOnBus() const;

    // Changes the active configuration sysfs reports for the device's current
    // appearance, as the kernel does when it configures a device that has just
    // joined the bus (later appearances take the attach option again). False
    // when the device is not on the bus.
    bool setActiveConfiguration(const SimulatedDevice& device, int configuration);

    // The testbed's root folder (its /sys and /dev).
    std::string rootFolder() const;

private:
    class Bus;
    std::unique_ptr<Bus> bus;
};
} // namespace Varnel::Sim
