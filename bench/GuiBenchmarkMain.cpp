// main() for the benchmarks of the application: umockdev's preload library
// first (the simulated world needs it), then an X server of the benchmark's
// own and JUCE's GUI on the main thread, which becomes the message thread.
#include "PrivateXServer.h"

#include "sim/usb/UsbEmulationEnvironment.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>

int main(int argc, char** argv)
{
    Varnel::Sim::ensureUsbEmulationPreloaded(argc, argv);
    Varnel::Testing::PrivateXServer xServer;
    std::string error;
    if (!xServer.start(error))
    {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
        return 1;
    }
    // With an application factory set, JUCE installs its X error handlers.
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
