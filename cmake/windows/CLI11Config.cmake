# CLI11 for the Windows build: its headers, copied into the Windows prefix by
# scripts/build-windows-deps.sh.
if(NOT TARGET CLI11::CLI11)
    add_library(CLI11::CLI11 INTERFACE IMPORTED)
    set_target_properties(CLI11::CLI11 PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES "${VARNEL_WINDOWS_DEPS}/include")
endif()
