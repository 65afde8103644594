/*
 * Attaches one simulated device that starts in bootloader mode to the emulated USB bus, then
 * checks that a BootloaderLink finds it, connects to it and reads model 1 through queryModel.
 */
#include "sim/usb/UsbTestbed.h"
#include "usb/UsbLinks.h"

#include <gtest/gtest.h>

using namespace Varnel;
using namespace Varnel::Sim;

TEST(UsbEmulation, BootloaderAnswersQueryModel)
{
    UsbTestbed testbed;
    ASSERT_TRUE(testbed.isReady());
    DeviceSettings settings;
    settings.startMode = DeviceMode::bootloader;
    auto device = std::make_shared<SimulatedDevice>(settings);
    testbed.attach(device);
    EXPECT_EQ(testbed.devicesOnBus(), 1);
    BootloaderLink link;
    ASSERT_FALSE(link.unusable);
    EXPECT_EQ(link.ensureConnected(), LinkResult::ok);
    std::uint16_t model = 0;
    EXPECT_EQ(link.query(UsbProtocol::queryModel, model), LinkResult::ok);
    EXPECT_EQ(model, 1);
}
