// Prints the MIDI ports Windows shows this process, one a line: "in: NAME"
// and "out: NAME", then "end". The real-kernel guest runs it under Wine to
// record what the instruments are called there. Each line is flushed at
// once: Wine may end a process that used its MIDI driver badly at exit.
#include "midi/JuceMidiBackend.h"

#include <iostream>

int main()
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    Varnel::JuceMidiBackend backend;
    for (const auto& port : backend.getAvailableInputs())
        std::cout << "in: " << port.name << std::endl;
    for (const auto& port : backend.getAvailableOutputs())
        std::cout << "out: " << port.name << std::endl;
    std::cout << "end" << std::endl;
    return 0;
}
