# The Windows build (MinGW-w64, see MinGW-w64.cmake): where the libraries
# built by scripts/build-windows-deps.sh are, and how the programs link.
set(VARNEL_WINDOWS_DEPS "" CACHE PATH
    "Prefix of libusb, libpng, libjpeg-turbo and GoogleTest built for Windows")
if(NOT IS_DIRECTORY "${VARNEL_WINDOWS_DEPS}/lib")
    message(FATAL_ERROR "VARNEL_WINDOWS_DEPS must name the prefix scripts/build-windows-deps.sh filled "
                        "(scripts/build-windows.sh does both)")
endif()

# -O2 as in the Linux build: at -O3, GCC 12 warns falsely about copies
# inside its own standard library.
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG")

# Self-contained programs: the C and C++ runtimes, winpthreads and every
# library linked statically, so no DLL ships beside the .exe files.
add_link_options(-static)
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

# pkg-config (libusb) reads the Windows prefix only.
set(ENV{PKG_CONFIG_LIBDIR} "${VARNEL_WINDOWS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# JUCE's package file lives in the host's multiarch folder, which a
# cross-build does not search; it only describes module sources.
if(NOT JUCE_DIR)
    file(GLOB _varnel_juce_dirs /usr/lib/*/cmake/JUCE-7.0.5)
    list(GET _varnel_juce_dirs 0 _varnel_juce_dir)
    set(JUCE_DIR "${_varnel_juce_dir}" CACHE PATH "Folder of JUCEConfig.cmake")
endif()

# CLI11 is header-only; its host package file would put /usr/include on the
# include path. build-windows-deps.sh copies its headers into the prefix.
set(CLI11_DIR "${CMAKE_CURRENT_LIST_DIR}/windows" CACHE PATH "Folder of CLI11Config.cmake")

# Windows programs run under Wine on this machine: tests, GoogleTest's test
# discovery and the smoke test go through this launcher (its own prefix in
# the build tree, quiet, no Mono or Gecko prompts).
set(VARNEL_WINEPREFIX "${CMAKE_BINARY_DIR}/wine-prefix" CACHE PATH "Wine prefix of the tests")
configure_file("${CMAKE_CURRENT_LIST_DIR}/windows/wine-run.sh.in" "${CMAKE_BINARY_DIR}/wine-run.sh"
    @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_BINARY_DIR}/wine-run.sh")

# The application icon, rendered from the one drawing the Linux packages use.
set(VARNEL_WINDOWS_ICON "${CMAKE_BINARY_DIR}/windows-icon/VarnelFirmwareUpdate.ico")
set(VARNEL_ICON_SOURCE "${PROJECT_SOURCE_DIR}/packaging/icons/varnel-firmware-update.svg")

# varnel_windows_program(<target> [GUI])
# Gives a program its version resource and its manifest (and, with GUI, the
# Common Controls 6 dependency, the Windows GUI subsystem and the
# application icon).
function(varnel_windows_program target)
    cmake_parse_arguments(ARG "GUI" "" "" ${ARGN})
    set(VARNEL_RC_FILE_DESCRIPTION "${PROJECT_DESCRIPTION}")
    set(VARNEL_RC_INTERNAL_NAME "${target}")
    set(VARNEL_RC_COMPANY Varnel)
    set(VARNEL_RC_ICON "")
    # Without Common Controls 6 Windows has no task dialog, and JUCE's message
    # boxes fall back to MessageBox with Windows' own button labels.
    set(VARNEL_MANIFEST_DEPENDENCIES "")
    if(ARG_GUI)
        set(VARNEL_MANIFEST_DEPENDENCIES [=[  <dependency>
    <dependentAssembly>
      <assemblyIdentity type="win32" name="Microsoft.Windows.Common-Controls" version="6.0.0.0" processorArchitecture="*" publicKeyToken="6595b64144ccf1df" language="*"/>
    </dependentAssembly>
  </dependency>]=])
    endif()
    set(VARNEL_RC_MANIFEST "${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest")
    configure_file("${PROJECT_SOURCE_DIR}/cmake/windows/Program.manifest.in" "${VARNEL_RC_MANIFEST}" @ONLY)
    if(ARG_GUI)
        set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE TRUE)
        set(VARNEL_RC_ICON "1 ICON \"${VARNEL_WINDOWS_ICON}\"")
        _varnel_render_windows_icon()
    endif()
    set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}.rc")
    configure_file("${PROJECT_SOURCE_DIR}/cmake/windows/VersionInfo.rc.in" "${rc}" @ONLY)
    target_sources(${target} PRIVATE "${rc}")
    if(VARNEL_SIGNING)
        varnel_sign_windows_program(${target})
    endif()
    set_source_files_properties("${rc}" PROPERTIES OBJECT_DEPENDS "${VARNEL_RC_MANIFEST}")
    if(ARG_GUI)
        set_source_files_properties("${rc}" PROPERTIES OBJECT_DEPENDS "${VARNEL_WINDOWS_ICON};${VARNEL_RC_MANIFEST}")
        target_sources(${target} PRIVATE "${VARNEL_WINDOWS_ICON}")
    endif()
endfunction()

# The icon in the sizes Windows shows (title bar, task bar, Start menu,
# Explorer), one .ico made by ImageMagick from rsvg-convert's renderings.
function(_varnel_render_windows_icon)
    find_program(VARNEL_RSVG_CONVERT rsvg-convert REQUIRED)
    find_program(VARNEL_IMAGEMAGICK_CONVERT convert REQUIRED)
    get_filename_component(folder "${VARNEL_WINDOWS_ICON}" DIRECTORY)
    set(commands COMMAND "${CMAKE_COMMAND}" -E make_directory "${folder}")
    set(pngs "")
    foreach(size IN ITEMS 16 24 32 48 64 256)
        list(APPEND commands COMMAND "${VARNEL_RSVG_CONVERT}" --width ${size} --height ${size}
                             --format png --output "${folder}/${size}.png" "${VARNEL_ICON_SOURCE}")
        list(APPEND pngs "${folder}/${size}.png")
    endforeach()
    add_custom_command(OUTPUT "${VARNEL_WINDOWS_ICON}"
        ${commands}
        COMMAND "${VARNEL_IMAGEMAGICK_CONVERT}" ${pngs} "${VARNEL_WINDOWS_ICON}"
        DEPENDS "${VARNEL_ICON_SOURCE}"
        COMMENT "Rendering the Windows icon"
        VERBATIM)
endfunction()
