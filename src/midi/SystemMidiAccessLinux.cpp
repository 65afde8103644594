// The system's MIDI on Linux: JUCE opens ALSA's sequencer for every
// enumeration and every port. Its device node exists only while the kernel's
// sequencer is loaded, which attaching a MIDI instrument does; without it each
// attempt fails and ALSA prints "ALSA lib ... open /dev/snd/seq failed".
//
// ALSA's own messages are printed as ALSA prints them, but each failure at
// one place only once: a node that is there yet cannot be opened (no
// permission) fails the same way on every poll.
#include "midi/SystemMidiAccess.h"

#include <alsa/asoundlib.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <tuple>

namespace Varnel::SystemMidiAccess
{
namespace
{
constexpr const char* sequencerNode = "/dev/snd/seq";

// Where an ALSA message comes from, and the error it reports.
using MessageOrigin = std::tuple<std::string, int, int>;

bool isFirstReportFrom(const MessageOrigin& origin)
{
    static std::mutex mutex;
    static std::set<MessageOrigin> reported;
    const std::lock_guard lock(mutex);
    return reported.insert(origin).second;
}

// ALSA's handler signature; may run on any thread that calls into ALSA.
void printEachFailureOnce(const char* file, int line, const char* function, int error, const char* format, ...)
{
    if (file == nullptr || function == nullptr || !isFirstReportFrom({ file, line, error }))
        return;
    std::fprintf(stderr, "ALSA lib %s:%i:(%s) ", file, line, function);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    if (error != 0)
        std::fprintf(stderr, ": %s", snd_strerror(error));
    std::fputc('\n', stderr);
}
} // namespace

bool isAvailable()
{
    static std::once_flag handlerInstalled;
    std::call_once(handlerInstalled, [] { snd_lib_error_set_handler(&printEachFailureOnce); });
    return ::access(sequencerNode, F_OK) == 0;
}
} // namespace Varnel::SystemMidiAccess
