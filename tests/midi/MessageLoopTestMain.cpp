// Test entry point for tests that need JUCE's message loop: the main thread
// becomes the message thread, as in the application.
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
