target_sources(varnel_core PRIVATE
    midi/JuceMidiBackend.cpp
    midi/MidiDeviceListWatcher.cpp
    midi/SysExReplies.cpp
    midi/MIDISysExComm.cpp)

# JUCE reaches MIDI through ALSA's sequencer on Linux, which is absent on a
# machine without sound hardware; elsewhere its MIDI service is always there.
if(WIN32 OR APPLE)
    target_sources(varnel_core PRIVATE midi/SystemMidiAccessJuce.cpp)
else()
    target_sources(varnel_core PRIVATE midi/SystemMidiAccessLinux.cpp)
endif()
