# libFuzzer targets need clang; with VARNEL_BUILD_FUZZERS every target of the
# build, JUCE included, carries the fuzzer's coverage instrumentation. Combine
# it with VARNEL_SANITIZE=address,undefined.
option(VARNEL_BUILD_FUZZERS "Build the libFuzzer targets under fuzz/ (clang only)" OFF)
if(VARNEL_BUILD_FUZZERS)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "VARNEL_BUILD_FUZZERS needs clang: configure with -DCMAKE_CXX_COMPILER=clang++")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()
