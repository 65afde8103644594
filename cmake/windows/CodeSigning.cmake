# Authenticode signatures for the Windows programs, the installer and its
# uninstaller (osslsigncode from Debian), so that Windows names the maker as
# the publisher instead of warning of an unknown one. The maker's certificate
# and key are build settings; left empty, nothing is signed. The key's
# password, for an encrypted key, is read from a file: it never stands on a
# command line, where other users of the machine could read it, or in the
# CMake cache.
set(VARNEL_SIGNING_CERTIFICATE "" CACHE FILEPATH
    "The maker's code-signing certificate with its chain (PEM or DER); empty: nothing is signed")
set(VARNEL_SIGNING_KEY "" CACHE FILEPATH "The code-signing certificate's private key (PEM or DER)")
set(VARNEL_SIGNING_KEY_PASSWORD_FILE "" CACHE FILEPATH
    "A file holding the password of an encrypted signing key (the password itself is never a setting)")
set(VARNEL_SIGNING_TIMESTAMP_URL "" CACHE STRING
    "An RFC 3161 time-stamping server; signatures stamped by it stay valid after the certificate expires")

set(VARNEL_SIGNING OFF)
if(VARNEL_SIGNING_CERTIFICATE STREQUAL "" AND VARNEL_SIGNING_KEY STREQUAL "")
    return()
endif()
foreach(setting IN ITEMS VARNEL_SIGNING_CERTIFICATE VARNEL_SIGNING_KEY)
    if(NOT EXISTS "${${setting}}")
        message(FATAL_ERROR "${setting} must name an existing file when the programs are signed "
                            "(VARNEL_SIGNING_CERTIFICATE and VARNEL_SIGNING_KEY go together); it is "
                            "'${${setting}}'")
    endif()
endforeach()
if(NOT VARNEL_SIGNING_KEY_PASSWORD_FILE STREQUAL "" AND NOT EXISTS "${VARNEL_SIGNING_KEY_PASSWORD_FILE}")
    message(FATAL_ERROR "VARNEL_SIGNING_KEY_PASSWORD_FILE names no file: '${VARNEL_SIGNING_KEY_PASSWORD_FILE}'")
endif()
if(NOT VARNEL_SIGNING_TIMESTAMP_URL STREQUAL "" AND NOT VARNEL_SIGNING_TIMESTAMP_URL MATCHES "^https?://[^ ]+$")
    message(FATAL_ERROR "VARNEL_SIGNING_TIMESTAMP_URL must be an http:// or https:// address; it is "
                        "'${VARNEL_SIGNING_TIMESTAMP_URL}'")
endif()
find_program(VARNEL_OSSLSIGNCODE osslsigncode REQUIRED)
set(VARNEL_SIGNING ON)

# One script signs a file in place; the programs' builds and NSIS (for the
# installer and the uninstaller it writes) call it.
set(VARNEL_SIGN_SCRIPT "${CMAKE_BINARY_DIR}/sign-windows-file.sh")
configure_file("${CMAKE_CURRENT_LIST_DIR}/sign-windows-file.sh.in" "${VARNEL_SIGN_SCRIPT}" @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# varnel_sign_windows_program(<target>): strips the program, then signs it,
# after every link. Stripping afterwards would break the signature, so the
# installer takes the programs as they are.
function(varnel_sign_windows_program target)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND "${CMAKE_STRIP}" "$<TARGET_FILE:${target}>"
        COMMAND "${VARNEL_SIGN_SCRIPT}" "$<TARGET_FILE:${target}>"
        COMMENT "Signing ${target}"
        VERBATIM)
endfunction()
