# JUCE is compiled once per build into two static libraries:
#   varnel_juce_core  - the modules the core library needs (no GUI), and
#   varnel_juce_gui   - the graphics and GUI modules, on top of the first.
# Every executable and test binary links one of them instead of compiling the
# module sources itself.
find_package(JUCE 7.0.5 CONFIG REQUIRED)

set(VARNEL_JUCE_DEFINITIONS
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=1
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_STANDALONE_APPLICATION=1
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_JACK=0)

function(_varnel_juce_static_library target)
    set_target_properties(${target} PROPERTIES
        POSITION_INDEPENDENT_CODE TRUE
        VISIBILITY_INLINES_HIDDEN TRUE
        C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden)
    target_compile_definitions(${target}
        PUBLIC ${VARNEL_JUCE_DEFINITIONS}
        INTERFACE $<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>)
    target_include_directories(${target} SYSTEM
        INTERFACE $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
    # JUCE's own sources are not held to the project's warning flags.
    target_compile_options(${target} PRIVATE -w)
endfunction()

add_library(varnel_juce_core STATIC)
target_link_libraries(varnel_juce_core
    PRIVATE
        juce::juce_core
        juce::juce_events
        juce::juce_data_structures
        juce::juce_cryptography
        juce::juce_audio_basics
        juce::juce_audio_devices
    PUBLIC
        juce::juce_recommended_config_flags)
_varnel_juce_static_library(varnel_juce_core)
# The system libraries of the PRIVATE module targets, handed on by name: the
# module targets themselves would bring their sources into every consumer.
if(WIN32)
    # Debian's JUCE leaves out its bundled zlib, libpng and libjpeg on every
    # platform, so the Windows build links MinGW builds of them.
    find_package(ZLIB REQUIRED)
    target_link_libraries(varnel_juce_core PUBLIC
        ZLIB::ZLIB
        uuid wsock32 wininet version ole32 ws2_32 oleaut32 imm32 comdlg32 shlwapi rpcrt4 winmm)
else()
    target_link_libraries(varnel_juce_core PUBLIC
        juce::pkgconfig_JUCE_CURL_LINUX_DEPS
        juce::pkgconfig_juce_audio_devices_LINUX_DEPS
        rt dl pthread)
endif()

# The GUI modules are compiled from their sources directly: linking the JUCE
# module targets would compile the core modules a second time.
add_library(varnel_juce_gui STATIC
    ${JUCE_MODULES_DIR}/juce_graphics/juce_graphics.cpp
    ${JUCE_MODULES_DIR}/juce_gui_basics/juce_gui_basics.cpp)
target_compile_definitions(varnel_juce_gui PUBLIC
    JUCE_MODULE_AVAILABLE_juce_graphics=1
    JUCE_MODULE_AVAILABLE_juce_gui_basics=1)
target_link_libraries(varnel_juce_gui PUBLIC varnel_juce_core)
if(WIN32)
    find_package(PNG REQUIRED)
    find_package(JPEG REQUIRED)
    target_link_libraries(varnel_juce_gui PUBLIC
        PNG::PNG JPEG::JPEG
        dxgi d2d1 dwrite gdi32 comctl32 user32 shell32 dwmapi)
    # One object file of juce_gui_basics has more sections than COFF allows.
    target_compile_options(varnel_juce_gui PRIVATE -Wa,-mbig-obj)
else()
    target_link_libraries(varnel_juce_gui PUBLIC
        juce::pkgconfig_juce_graphics_LINUX_DEPS
        juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
endif()
_varnel_juce_static_library(varnel_juce_gui)
