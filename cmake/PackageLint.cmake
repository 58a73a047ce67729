# Run by CPack after building the Debian packages (CPACK_POST_BUILD_SCRIPTS): lintian checks
# each package, and an error of lintian's fails the packaging. Its warnings are shown; the
# README lists those that stay, and why.
find_program(KELO_LINTIAN lintian)
if(NOT KELO_LINTIAN)
    message(FATAL_ERROR "lintian is not installed (scripts/bootstrap installs it): the "
        "packages in ${CPACK_PACKAGE_DIRECTORY} are built but not checked.")
endif()
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    execute_process(
        COMMAND "${KELO_LINTIAN}" --fail-on error ${package}
        RESULT_VARIABLE result
        OUTPUT_VARIABLE report
        ERROR_VARIABLE report)
    get_filename_component(name "${package}" NAME)
    if(report STREQUAL "")
        message(STATUS "lintian: ${name}: clean")
    else()
        message(STATUS "lintian: ${name}:\n${report}")
    endif()
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "lintian reports errors in ${package}")
    endif()
endforeach()
