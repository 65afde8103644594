target_sources(varnel_core PRIVATE
    midi/JuceMidiBackend.cpp
    midi/MidiDeviceListWatcher.cpp
    midi/SysExReplies.cpp
    midi/MIDISysExComm.cpp)

# JUCE reaches MIDI through ALSA's sequencer on Linux, which is absent on a
# machine without sound hardware; elsewhere its MIDI service is always there.
varnel_core_platform_source(midi/SystemMidiAccessLinux.cpp midi/SystemMidiAccessJuce.cpp)
varnel_core_platform_source(midi/MidiInputThreadLinux.cpp midi/MidiInputThreadOther.cpp)
