#pragma once

namespace Varnel::Sim
{
// The USB emulation needs umockdev's preload library in the process from its
// start. Call this first in main(): when the library is not preloaded yet,
// the process re-executes itself with it in LD_PRELOAD (behind the
// AddressSanitizer runtime, which must come first in a sanitized build) and
// never returns here; otherwise it returns at once. It also sets a fine timer
// slack, so emulated transfers answer quickly.
//
// Test binaries get this by linking varnel_sim_usb_test_main instead of
// GTest::gtest_main.
void ensureUsbEmulationPreloaded(int argc, char** argv);
} // namespace Varnel::Sim
