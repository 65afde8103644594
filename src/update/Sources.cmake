target_sources(varnel_core PRIVATE
    update/UsageStatistics.cpp
    update/UpdateEngine.cpp
    update/Discovery.cpp
    update/BootloaderProgramming.cpp
    update/DeviceRestart.cpp
    update/UpdateRun.cpp
    update/DialogText.cpp
    update/UpdateOffer.cpp
    update/OfflineUpdateOffer.cpp
    update/UpdateResultDialog.cpp)

# The update job of the application: the engine behind JUCE's progress
# window. It needs the GUI modules, so it is a library of its own.
add_library(varnel_upgrader STATIC update/FirmwareUpgrader.cpp update/WindowPlacement.cpp update/WindowOnScreen.cpp)
target_link_libraries(varnel_upgrader PUBLIC varnel_core varnel_juce_gui PRIVATE varnel_warnings)
