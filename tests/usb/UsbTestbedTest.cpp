// The emulated bus itself: it tells libusb of every device that comes or goes
// by a uevent, while the code under test starts and ends libusb contexts
// whenever it likes.
#include "sim/usb/UsbTestbed.h"

#include <gtest/gtest.h>
#include <libusb.h>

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

    EXPECT_TRUE(testbed.waitUntilSettled());
    EXPECT_EQ(testbed.devicesOnBus(), 1);
}
