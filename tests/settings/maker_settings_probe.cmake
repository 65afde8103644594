# The maker settings' configure step on its own, as a CMake script: declares
# the settings with their defaults, checks them exactly as a configuration of
# the project does, and writes the build-settings header that the code reads.
#   cmake [-D<SETTING>=<value>...] -DHEADER=<file> -P maker_settings_probe.cmake
cmake_minimum_required(VERSION 3.22)

get_filename_component(project_root "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
include("${project_root}/cmake/ProjectSettings.cmake")

set(PROJECT_VERSION "0.0.0")
configure_file("${project_root}/src/BuildSettings.h.in" "${HEADER}" @ONLY)
