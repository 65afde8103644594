# Warning flags for the project's own code (not for JUCE's sources).
add_library(varnel_warnings INTERFACE)
target_compile_options(varnel_warnings INTERFACE
    $<$<CXX_COMPILER_ID:GNU,Clang>:-Wall -Wextra -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual>
    $<$<CXX_COMPILER_ID:MSVC>:/W4>)
