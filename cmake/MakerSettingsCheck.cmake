# Configure-time checks of the maker settings declared in ProjectSettings.cmake.
# Each bad value stops the configuration with a message that names the
# setting, shows the value and says what is expected. Usable on its own from a
# CMake script (cmake -P), which is how the tests run it.

function(_varnel_refuse_setting name why)
    message(FATAL_ERROR "Build setting ${name} is \"${${name}}\": ${why}")
endfunction()

# An absolute http:// or https:// address with a host, ending with "/", with no
# blank, query or fragment: request paths and queries are appended to it.
function(varnel_check_base_address name)
    set(host "([A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?|\\[[0-9A-Fa-f:.]+\\])")
    set(path "(/[A-Za-z0-9._~%!$&'()*+,;=:@-]*)*")
    if(NOT "${${name}}" MATCHES "^https?://${host}(:[0-9]+)?${path}$")
        _varnel_refuse_setting(${name}
            "expected an absolute http:// or https:// address with a host and no blank, query (?) or fragment (#)")
    endif()
    if(NOT "${${name}}" MATCHES "/$")
        _varnel_refuse_setting(${name} "the address must end with \"/\"")
    endif()
endfunction()

# Exactly 28 ASCII letters or digits.
function(varnel_check_access_text name)
    string(LENGTH "${${name}}" length)
    if(NOT length EQUAL 28 OR NOT "${${name}}" MATCHES "^[A-Za-z0-9]+$")
        _varnel_refuse_setting(${name} "expected exactly 28 letters (A-Z, a-z) or digits (0-9), found ${length} characters")
    endif()
endfunction()

# count bytes separated by blanks, each written in hex as 0x00 to 0x7F (two
# hex digits, either case). Sets <name>_INITIALISER in the caller's scope to
# the bytes joined by ", ", for a C++ array initialiser.
function(varnel_check_sysex_bytes name count)
    string(REGEX MATCHALL "[^ \t]+" bytes "${${name}}")
    list(LENGTH bytes found)
    if(NOT found EQUAL count)
        _varnel_refuse_setting(${name}
            "expected ${count} bytes separated by blanks, each 0x00 to 0x7F, for example \"${_varnel_example_${count}}\"; found ${found}")
    endif()
    foreach(byte IN LISTS bytes)
        if(NOT byte MATCHES "^0[xX][0-7][0-9A-Fa-f]$")
            _varnel_refuse_setting(${name}
                "\"${byte}\" is not a 7-bit SysEx data byte written 0x00 to 0x7F (hex, two digits)")
        endif()
    endforeach()
    list(JOIN bytes ", " initialiser)
    set(${name}_INITIALISER "${initialiser}" PARENT_SCOPE)
endfunction()

set(_varnel_example_2 "0x12 0x34")
set(_varnel_example_4 "0x12 0x34 0x56 0x78")

# Checks every maker setting; sets the SysEx settings' <name>_INITIALISER.
macro(varnel_check_maker_settings)
    varnel_check_base_address(VARNEL_FIRMWARE_SERVER_BASE)
    varnel_check_base_address(VARNEL_WEBSITE_BASE)
    varnel_check_access_text(VARNEL_STATS_ACCESS_NAME)
    varnel_check_access_text(VARNEL_STATS_ACCESS_VALUE)
    varnel_check_sysex_bytes(VARNEL_SYSEX_IDENTIFY_BYTES 2)
    varnel_check_sysex_bytes(VARNEL_SYSEX_RESTART_BYTES 2)
    varnel_check_sysex_bytes(VARNEL_SYSEX_LEGACY_IDENTIFY_BYTES 4)
endmacro()
