# Manual pages, gzipped as Debian keeps them. The command-line programs' pages
# are made from their own --help and --version with help2man, so they never
# drift from the programs; the application, which has no options, has one
# written by hand. Each page goes into the package of its program.

find_program(VARNEL_HELP2MAN help2man)
find_program(VARNEL_GZIP gzip REQUIRED)
set(VARNEL_MAN_DIR "${CMAKE_INSTALL_MANDIR}/man1")
set(varnelManPages "")

# varnel_install_gzipped_man_page(<page file> <component>): gzips the page at
# build time and installs it with the component.
function(varnel_install_gzipped_man_page page component)
    add_custom_command(OUTPUT "${page}.gz"
        COMMAND "${VARNEL_GZIP}" -9nkf "${page}"
        DEPENDS "${page}"
        VERBATIM)
    install(FILES "${page}.gz" DESTINATION "${VARNEL_MAN_DIR}" COMPONENT ${component})
    set(varnelManPages ${varnelManPages} "${page}.gz" PARENT_SCOPE)
endfunction()

# varnel_add_help2man_page(<target> <component> <one-line description>)
function(varnel_add_help2man_page target component description)
    if(NOT TARGET ${target})
        return()
    endif()
    set(include "${CMAKE_CURRENT_SOURCE_DIR}/man/${target}.h2m")
    set(page "${CMAKE_CURRENT_BINARY_DIR}/man/${target}.1")
    # SOURCE_DATE_EPOCH dates the page by the release, not by the build.
    add_custom_command(OUTPUT "${page}"
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/man"
        COMMAND "${CMAKE_COMMAND}" -E env SOURCE_DATE_EPOCH=${VARNEL_RELEASE_EPOCH} LC_ALL=C.UTF-8
                "${VARNEL_HELP2MAN}" --no-info --name "${description}"
                --include "${include}" --output "${page}" "$<TARGET_FILE:${target}>"
        DEPENDS ${target} "${include}"
        COMMENT "Writing the manual page of ${target}"
        VERBATIM)
    varnel_install_gzipped_man_page("${page}" ${component})
    set(varnelManPages ${varnelManPages} PARENT_SCOPE)
endfunction()

configure_file(man/VarnelFirmwareUpdate.1.in "${CMAKE_CURRENT_BINARY_DIR}/man/VarnelFirmwareUpdate.1" @ONLY)
varnel_install_gzipped_man_page("${CMAKE_CURRENT_BINARY_DIR}/man/VarnelFirmwareUpdate.1" application)
if(VARNEL_HELP2MAN)
    varnel_add_help2man_page(varnel-fwupdate application
        "update the firmware of a Varnel instrument from a terminal or a script")
    varnel_add_help2man_page(varnel-fwtool application "pack, inspect, verify and publish Varnel firmware files")
    varnel_add_help2man_page(varnel-fwserver server "reference firmware server for Varnel instruments")
else()
    message(WARNING "help2man not found (Debian package help2man): "
                    "the command-line programs get no manual pages")
endif()
add_custom_target(varnel_man_pages ALL DEPENDS ${varnelManPages})
