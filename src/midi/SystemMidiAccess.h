#pragma once

// Whether the system's MIDI can be asked for its ports right now. Where the
// system's MIDI service is plainly absent, every attempt to reach it fails
// and, on some systems, writes a line to standard error; the device-list
// polling would repeat that many times a second. Cheap enough to call before
// every enumeration, so a service that appears later (an instrument plugged
// in loads it) is found on the next poll.
namespace Varnel::SystemMidiAccess
{
bool isAvailable();
} // namespace Varnel::SystemMidiAccess
