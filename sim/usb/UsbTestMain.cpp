// main() for test binaries that use the USB emulation: makes sure umockdev's
// preload library is in place, then runs the GoogleTest tests.
#include "sim/usb/UsbEmulationEnvironment.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    Varnel::Sim::ensureUsbEmulationPreloaded(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
