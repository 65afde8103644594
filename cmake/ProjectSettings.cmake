# Build-time settings of the product: the maker's settings, checked below when
# the build is configured. Nothing is read from the environment at run time;
# front ends and tests may hand the core another server base.
set(VARNEL_FIRMWARE_SERVER_BASE "https://firmware.varnel.example/"
    CACHE STRING "Base address of the firmware server (absolute http(s) address, ends with /)")
set(VARNEL_WEBSITE_BASE "https://www.varnel.example/"
    CACHE STRING "Base address of the maker's web site (absolute http(s) address, ends with /)")
# The statistics access pair identifies this tool to the firmware server. The
# defaults are placeholders of the right form (28 letters and digits each).
set(VARNEL_STATS_ACCESS_NAME "k7Qx2Lm9Pz4Rt8Vw3Ny6Bc1Hd5Jf"
    CACHE STRING "Name of the statistics access parameter (28 letters and digits)")
set(VARNEL_STATS_ACCESS_VALUE "T3uW8yE1rQ6oP9aS2dF5gH7jK4lZ"
    CACHE STRING "Value of the statistics access parameter (28 letters and digits)")
# The fixed SysEx data bytes the instrument's firmware expects with each
# request, in hex (0x00 to 0x7F), separated by blanks.
set(VARNEL_SYSEX_IDENTIFY_BYTES "0x11 0x22"
    CACHE STRING "The 2 SysEx bytes after the identify command byte (0x09), each 0x00 to 0x7F")
set(VARNEL_SYSEX_RESTART_BYTES "0x55 0x2A"
    CACHE STRING "The 2 SysEx bytes after the restart-into-bootloader command byte (0x1E), each 0x00 to 0x7F")
set(VARNEL_SYSEX_LEGACY_IDENTIFY_BYTES "0x3B 0x01 0x40 0x00"
    CACHE STRING "The 4 SysEx bytes of the legacy identify request, each 0x00 to 0x7F")

include("${CMAKE_CURRENT_LIST_DIR}/MakerSettingsCheck.cmake")
varnel_check_maker_settings()
