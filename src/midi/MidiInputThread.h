#pragma once

// JUCE reads every MIDI input of the process on one thread of its own (on
// Linux: the ALSA sequencer client's). When the last open input closes,
// that thread is only asked to end; an input opened and started before it
// has ended finds it still there, starts none, and receives nothing. After
// closing the last input, this waits until the thread has ended (at most a
// second); where the system has no such thread it returns at once.
namespace Varnel::MidiInputThread
{
void waitUntilEnded();
} // namespace Varnel::MidiInputThread
