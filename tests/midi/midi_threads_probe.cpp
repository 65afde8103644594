// The product's MIDI backend asked from two threads at once, as the
// application's device-list polling (message thread) and an update's
// reconnection (job thread) ask it: one thread lists the ports without
// pause, the other opens and closes every instrument port it finds. Run in
// the real-kernel guest against the system's own sequencer (a port whose
// name starts with "Tocca II" or "Pendulo" must be there).
//   varnel-midi-threads-probe [SECONDS]
// Prints how often each thread got through; exits 0 when the process
// survived and the instrument's ports opened every time.
#include "midi/JuceMidiBackend.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace
{
class IgnoreMessages final : public juce::MidiInputCallback
{
    void handleIncomingMidiMessage(juce::MidiInput*, const juce::MidiMessage&) override {}
};

bool isInstrumentPort(const juce::MidiDeviceInfo& port)
{
    return port.name.startsWith("Tocca II") || port.name.startsWith("Pendulo");
}
} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    Varnel::JuceMidiBackend backend;
    std::atomic<bool> stop{ false };
    std::atomic<long> listings{ 0 };
    std::atomic<long> openings{ 0 };
    std::atomic<long> failedOpenings{ 0 };

    std::thread lister(
        [&]
        {
            while (!stop)
            {
                backend.getAvailableInputs();
                backend.getAvailableOutputs();
                ++listings;
            }
        });
    std::thread opener(
        [&]
        {
            IgnoreMessages callback;
            while (!stop)
            {
                for (const auto& port : backend.getAvailableOutputs())
                    if (isInstrumentPort(port))
                        ++(backend.openOutput(port.identifier) != nullptr ? openings : failedOpenings);
                for (const auto& port : backend.getAvailableInputs())
                    if (isInstrumentPort(port))
                        ++(backend.openInput(port.identifier, callback) != nullptr ? openings : failedOpenings);
            }
        });
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop = true;
    lister.join();
    opener.join();
    std::printf("%ld listings, %ld openings, %ld failed openings\n", listings.load(), openings.load(),
                failedOpenings.load());
    return openings > 0 && failedOpenings == 0 ? 0 : 1;
}
