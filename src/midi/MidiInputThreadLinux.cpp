#include "midi/MidiInputThread.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

namespace Varnel::MidiInputThread
{
namespace
{
// The name JUCE gives its ALSA input thread (as the system keeps it: at most
// 15 characters).
constexpr const char* inputThreadName = "JUCE MIDI Input";

bool inputThreadRuns()
{
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error))
    {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name == inputThreadName)
            return true;
    }
    return false;
}
} // namespace

void waitUntilEnded()
{
    // The thread polls with a 100 ms time-out before it sees that it is to
    // end; a busy machine may take longer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (inputThreadRuns() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}
} // namespace Varnel::MidiInputThread
