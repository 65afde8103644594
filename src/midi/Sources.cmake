target_sources(varnel_core PRIVATE
    midi/JuceMidiBackend.cpp
    midi/MidiDeviceListWatcher.cpp
    midi/SysExReplies.cpp
    midi/MIDISysExComm.cpp)
