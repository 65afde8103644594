// Where JUCE reaches MIDI through a service that is always there, the ports
// are simply asked for.
#include "midi/SystemMidiAccess.h"

namespace Varnel::SystemMidiAccess
{
bool isAvailable()
{
    return true;
}
} // namespace Varnel::SystemMidiAccess
