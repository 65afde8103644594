// main() for the GUI tests: umockdev's preload library first (the simulated
// world needs it), then an X server of the test's own, a stand-in for the
// desktop's file dialog, and JUCE's GUI on the main thread, which becomes
// the message thread as in the application.
#include "FileDialogStub.h"
#include "PrivateXServer.h"

#include "sim/usb/UsbEmulationEnvironment.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <dlfcn.h>

namespace
{
int runGuiTests()
{
    Varnel::Testing::PrivateXServer xServer;
    std::string error;
    if (!xServer.start(error))
    {
        std::fprintf(stderr, "GUI tests: %s\n", error.c_str());
        return 1;
    }
    Varnel::Testing::FileDialogStub::install();
    // JUCE opens the X libraries itself and unloads them at shutdown, which
    // leaves what they still hold through their own globals looking leaked
    // to LeakSanitizer. Kept loaded, it stays reachable.
    for (const auto* library :
         { "libX11.so.6", "libXext.so.6", "libXcursor.so.1", "libXrandr.so.2", "libXinerama.so.1" })
        dlopen(library, RTLD_NOW | RTLD_NODELETE);

    int result = 0;
    {
        // With an application factory set, JUCE installs its X error
        // handlers as in the real program; otherwise a harmless X error
        // ends the process. The tests make their application objects
        // themselves.
        juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
        const juce::ScopedJuceInitialiser_GUI juceInitialiser;
        result = RUN_ALL_TESTS();
    }
    Varnel::Testing::FileDialogStub::remove();
    return result;
}
} // namespace

int main(int argc, char** argv)
{
    Varnel::Sim::ensureUsbEmulationPreloaded(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    if (testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    return runGuiTests();
}
