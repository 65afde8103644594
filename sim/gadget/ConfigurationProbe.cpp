// varnel-config-probe: watches, through libusb as the tool sees the bus,
// whether a device of the maker can be listed while its active configuration
// cannot yet be read (the moment during enumeration before the kernel has set
// a configuration). For the real-kernel tests.
//   varnel-config-probe SECONDS
// Watches for SECONDS or until SIGTERM, then prints how many polls saw a device of the maker, and how many of those
// could not read its active configuration, with libusb's error names.
#include "sim/gadget/StopSignals.h"
#include "usb/UsbProtocol.h"

#include <libusb.h>

#include <chrono>
#include <iostream>
#include <map>
#include <string>
#include <thread>

int main(int argc, char** argv)
{
    const auto& stopRequested = Varnel::Sim::stopOnSignals();
    const auto seconds = argc > 1 ? std::stoi(argv[1]) : 10;
    libusb_context* context = nullptr;
    if (libusb_init(&context) != 0)
        return 1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int pollsWithDevice = 0;
    std::map<std::string, int> unreadable;
    while (!stopRequested && std::chrono::steady_clock::now() < end)
    {
        libusb_device** devices = nullptr;
        const auto count = libusb_get_device_list(context, &devices);
        bool seen = false;
        for (ssize_t i = 0; i < count; ++i)
        {
            libusb_device_descriptor descriptor{};
            libusb_get_device_descriptor(devices[i], &descriptor);
            if (descriptor.idVendor != Varnel::UsbProtocol::vendorId)
                continue;
            seen = true;
            libusb_config_descriptor* configuration = nullptr;
            const int result = libusb_get_active_config_descriptor(devices[i], &configuration);
            if (result == 0)
                libusb_free_config_descriptor(configuration);
            else
                ++unreadable[libusb_error_name(result)];
        }
        if (count >= 0)
            libusb_free_device_list(devices, 1);
        pollsWithDevice += seen ? 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::cout << pollsWithDevice << " polls saw the device";
    for (const auto& [error, times] : unreadable)
        std::cout << ", " << times << " times its active configuration was unreadable (" << error << ")";
    std::cout << std::endl;
    libusb_exit(context);
    return 0;
}
