# Finds the picohttpparser sources to compile into the library: a folder given with
# PICOHTTPPARSER_SOURCE_DIR, or else the parser of Debian's h2o source package, fetched once
# into a cache folder outside the source tree. Either way both files must match the expected
# SHA-256, so that the parser compiled in is exactly the one that was tested.
#
# Defines PICOHTTPPARSER_DIR, the folder that holds picohttpparser.c, picohttpparser.h and,
# when fetched, the parser's own test.c with its picotest harness.

set(PICOHTTPPARSER_SOURCE_DIR "" CACHE PATH
    "Folder with picohttpparser.c and picohttpparser.h to use instead of Debian's h2o sources")
set(PICOHTTPPARSER_SHA256_C "e17097b2385400d68969f125a04689e7f01bd562f1830c6fab4f3abe60ea5500"
    CACHE STRING "Expected SHA-256 of picohttpparser.c")
set(PICOHTTPPARSER_SHA256_H "288fc72b2a4850b0a65e32ee6b01970af55947186b8c8e17e585024074cb4aef"
    CACHE STRING "Expected SHA-256 of picohttpparser.h")

if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(_kelo_cache_default "$ENV{XDG_CACHE_HOME}/kelo-picohttp")
elseif(DEFINED ENV{HOME} AND NOT "$ENV{HOME}" STREQUAL "")
    set(_kelo_cache_default "$ENV{HOME}/.cache/kelo-picohttp")
else()
    set(_kelo_cache_default "${CMAKE_BINARY_DIR}/_deps")
endif()
set(KELO_DEPS_CACHE_DIR "${_kelo_cache_default}" CACHE PATH
    "Where the fetched parser sources are kept between builds")

set(_kelo_override_hint
    "To build with a copy of your own, configure with -DPICOHTTPPARSER_SOURCE_DIR=<folder> "
    "and, if its files differ from the expected ones, -DPICOHTTPPARSER_SHA256_C=<sha256> "
    "-DPICOHTTPPARSER_SHA256_H=<sha256> with the sums of the files you checked.")

# Sets OUT_VAR to an empty string when both files are there with the expected sums, else to
# a description of what is wrong.
function(_kelo_check_parser dir out_var)
    set(problems "")
    foreach(ext c h)
        string(TOUPPER "${ext}" upper)
        set(file "${dir}/picohttpparser.${ext}")
        set(expected "${PICOHTTPPARSER_SHA256_${upper}}")
        if(NOT EXISTS "${file}")
            string(APPEND problems "\n  ${file}: missing (expected SHA-256 ${expected})")
            continue()
        endif()
        file(SHA256 "${file}" found)
        if(NOT found STREQUAL expected)
            string(APPEND problems
                "\n  ${file}:\n    expected SHA-256 ${expected}\n    found    SHA-256 ${found}")
        endif()
    endforeach()
    set(${out_var} "${problems}" PARENT_SCOPE)
endfunction()

if(PICOHTTPPARSER_SOURCE_DIR)
    get_filename_component(PICOHTTPPARSER_DIR "${PICOHTTPPARSER_SOURCE_DIR}" ABSOLUTE)
    _kelo_check_parser("${PICOHTTPPARSER_DIR}" _kelo_problems)
    if(_kelo_problems)
        message(FATAL_ERROR "picohttpparser in PICOHTTPPARSER_SOURCE_DIR does not match:"
            "${_kelo_problems}\n" ${_kelo_override_hint})
    endif()
else()
    string(SUBSTRING "${PICOHTTPPARSER_SHA256_C}" 0 12 _kelo_tag)
    set(PICOHTTPPARSER_DIR "${KELO_DEPS_CACHE_DIR}/picohttpparser-${_kelo_tag}")
    _kelo_check_parser("${PICOHTTPPARSER_DIR}" _kelo_problems)
    if(_kelo_problems)
        message(STATUS "Fetching picohttpparser from Debian's h2o source package")
        execute_process(
            COMMAND "${CMAKE_CURRENT_LIST_DIR}/fetch-picohttpparser" "${PICOHTTPPARSER_DIR}"
            RESULT_VARIABLE _kelo_fetch_result
            ERROR_VARIABLE _kelo_fetch_log)
        if(NOT _kelo_fetch_result EQUAL 0)
            message(FATAL_ERROR
                "Could not fetch picohttpparser from Debian's h2o source package "
                "(apt-get source --download-only h2o, against the machine's deb entries):\n"
                "${_kelo_fetch_log}\n"
                "Expected picohttpparser.c with SHA-256 ${PICOHTTPPARSER_SHA256_C} and "
                "picohttpparser.h with SHA-256 ${PICOHTTPPARSER_SHA256_H}.\n"
                ${_kelo_override_hint})
        endif()
        _kelo_check_parser("${PICOHTTPPARSER_DIR}" _kelo_problems)
        if(_kelo_problems)
            message(FATAL_ERROR "picohttpparser from Debian's h2o source package does not match:"
                "${_kelo_problems}\n" ${_kelo_override_hint})
        endif()
    endif()
endif()
message(STATUS "picohttpparser: ${PICOHTTPPARSER_DIR}")

# Our own fixes to the parser, applied to a copy in the build tree; PICOHTTPPARSER_DIR then
# names that copy.
include(${CMAKE_CURRENT_LIST_DIR}/PicohttpparserPatches.cmake)
