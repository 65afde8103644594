# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (posix threads:
# the win32 variant has no std::thread or std::mutex).
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/MinGW-w64.cmake -DVARNEL_WINDOWS_DEPS=<prefix>
# VARNEL_WINDOWS_DEPS is the prefix scripts/build-windows-deps.sh installed
# libusb, libpng, libjpeg-turbo and GoogleTest into.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_varnel_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_varnel_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_varnel_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_varnel_mingw}-windres)

# Try-compiles see the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VARNEL_WINDOWS_DEPS)

# Libraries and headers come from MinGW's own tree and the prefix of the
# libraries built from source; programs run on this machine. CMake package
# files are also found on the host: JUCE's and CLI11's only describe sources
# and headers.
set(CMAKE_FIND_ROOT_PATH /usr/${_varnel_mingw} ${VARNEL_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
