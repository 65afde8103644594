#include "midi/MidiInputThread.h"

namespace Varnel::MidiInputThread
{
// Each input has its own system handle here: nothing to wait for.
void waitUntilEnded() {}
} // namespace Varnel::MidiInputThread
