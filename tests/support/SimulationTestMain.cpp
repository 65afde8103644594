// main() for tests against a simulated world: umockdev's preload library is
// put in place first, then JUCE is initialised on the main thread, which
// becomes the message thread as in the application.
#include "sim/usb/UsbEmulationEnvironment.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

int main(int argc, char** argv)
{
    Varnel::Sim::ensureUsbEmulationPreloaded(argc, argv);
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
