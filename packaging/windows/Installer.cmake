# The Windows installer (`cpack --config CPackConfig.cmake` in the Windows
# build tree, NSIS from Debian's nsis package): the three programs under
# "Varnel Firmware Update" in Program Files, a Start-menu entry with the
# application's icon, and an uninstaller that Windows lists under installed
# programs.
set(CPACK_GENERATOR NSIS)
set(CPACK_PACKAGE_NAME "Varnel Firmware Update")
set(CPACK_PACKAGE_VENDOR Varnel)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Firmware update tool for Varnel USB-MIDI instruments")
set(CPACK_PACKAGE_FILE_NAME "VarnelFirmwareUpdate-${PROJECT_VERSION}-win64")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Varnel Firmware Update")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "Varnel Firmware Update")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_STRIP_FILES ON)
# Values reach CPack's configuration exactly as written here.
set(CPACK_VERBATIM_VARIABLES TRUE)

# Also the Start-menu folder's name.
set(CPACK_NSIS_PACKAGE_NAME "Varnel Firmware Update")
set(CPACK_NSIS_DISPLAY_NAME "Varnel Firmware Update")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_MUI_ICON "${VARNEL_WINDOWS_ICON}")
set(CPACK_NSIS_MUI_UNIICON "${VARNEL_WINDOWS_ICON}")
set(CPACK_NSIS_INSTALLED_ICON_NAME "bin\\VarnelFirmwareUpdate.exe")
set(CPACK_NSIS_URL_INFO_ABOUT "${VARNEL_WEBSITE_BASE}")
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
# The Start-menu entry; its icon is the program's own.
set(CPACK_PACKAGE_EXECUTABLES "VarnelFirmwareUpdate;Varnel Firmware Update")
# NSIS makes a 32-bit installer unless told otherwise; the programs are
# 64-bit, and so are the installer and its uninstaller.
set(CPACK_NSIS_DEFINES "Target amd64-unicode")
# Signed builds: the programs come signed from their build and must not be
# stripped again; NSIS signs the uninstaller it writes into the installer,
# then the installer.
if(VARNEL_SIGNING)
    set(CPACK_STRIP_FILES OFF)
    string(APPEND CPACK_NSIS_DEFINES "\n  !uninstfinalize '\"${VARNEL_SIGN_SCRIPT}\" \"%1\"'"
                                     "\n  !finalize '\"${VARNEL_SIGN_SCRIPT}\" \"%1\"'")
endif()

include(CPack)
