# Applies VARNEL_SANITIZE to every target of the build, JUCE included, so that
# the instrumented and uninstrumented code never mix.
if(VARNEL_SANITIZE)
    set(_varnel_sanitize_flags
        -fsanitize=${VARNEL_SANITIZE}
        -fno-omit-frame-pointer
        -fno-sanitize-recover=all)
    add_compile_options(${_varnel_sanitize_flags})
    add_link_options(-fsanitize=${VARNEL_SANITIZE})
    message(STATUS "Sanitizers: ${VARNEL_SANITIZE}")
endif()
