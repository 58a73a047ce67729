# Finds the picohttpparser sources to compile into the library: a folder given with
# PICOHTTPPARSER_SOURCE_DIR, or else the parser of Debian's h2o source package, fetched once
# into a cache folder outside the source tree. Either way both files must match the expected
# SHA-256, so that the parser compiled in is exactly the one that was tested.
#
# Defines PICOHTTPPARSER_DIR, the folder that holds picohttpparser.c, picohttpparser.h and,
# when fetched, the parser's own test.c with its picotest harness.

# The parser of Debian's h2o 2.2.5+dfsg2-7, deps/picohttpparser. Debian's copy is always
# checked against these; sums given with -D are for a copy of one's own only.
set(KELO_PICOHTTPPARSER_DEBIAN_SHA256_C
    "e17097b2385400d68969f125a04689e7f01bd562f1830c6fab4f3abe60ea5500")
set(KELO_PICOHTTPPARSER_DEBIAN_SHA256_H
    "288fc72b2a4850b0a65e32ee6b01970af55947186b8c8e17e585024074cb4aef")

set(PICOHTTPPARSER_SOURCE_DIR "" CACHE PATH
    "Folder with picohttpparser.c and picohttpparser.h to use instead of Debian's h2o sources")
set(PICOHTTPPARSER_SHA256_C "" CACHE STRING
    "SHA-256 of picohttpparser.c in PICOHTTPPARSER_SOURCE_DIR, if it is not Debian's; kept for that folder only")
set(PICOHTTPPARSER_SHA256_H "" CACHE STRING
    "SHA-256 of picohttpparser.h in PICOHTTPPARSER_SOURCE_DIR, if it is not Debian's; kept for that folder only")
set(KELO_DEPS_CACHE_DIR "" CACHE PATH
    "Where fetched sources are kept; empty: $KELO_DEPS_CACHE_DIR, else $XDG_CACHE_HOME/kelo-picohttp, else ~/.cache/kelo-picohttp")

set(_kelo_own_copy_hint
    "To build with a copy of your own, configure with "
    "-DPICOHTTPPARSER_SOURCE_DIR=<folder with picohttpparser.c and picohttpparser.h>.")

# Sets OUT_VAR to the folder fetched sources are kept in: -DKELO_DEPS_CACHE_DIR, else the
# environment variable of the same name, else the user's cache folder. The environment is
# read at every configuration, so that changing it takes effect in an existing build folder.
function(_kelo_deps_cache_dir out_var)
    if(KELO_DEPS_CACHE_DIR)
        set(dir "${KELO_DEPS_CACHE_DIR}")
    elseif(NOT "$ENV{KELO_DEPS_CACHE_DIR}" STREQUAL "")
        set(dir "$ENV{KELO_DEPS_CACHE_DIR}")
    elseif(NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
        set(dir "$ENV{XDG_CACHE_HOME}/kelo-picohttp")
    elseif(NOT "$ENV{HOME}" STREQUAL "")
        set(dir "$ENV{HOME}/.cache/kelo-picohttp")
    else()
        set(dir "${CMAKE_BINARY_DIR}/_deps")
    endif()
    get_filename_component(dir "${dir}" ABSOLUTE)
    set(${out_var} "${dir}" PARENT_SCOPE)
endfunction()

# Sets OUT_C and OUT_H to the sums a copy of one's own in FOLDER must have, and the normal
# variable PICOHTTPPARSER_PATCHED_SHA256_C to the sum its patched picohttpparser.c must have
# (empty: ours; PicohttpparserPatches.cmake reads it). Sums given with -D belong to the
# folder given with them: they are moved out of the public cache entries into a record of
# that folder, so that a value found in the public entries was always given in this
# configuration, and a later folder (or Debian's copy) is not checked against them.
function(_kelo_own_copy_sums folder out_c out_h)
    set(names PICOHTTPPARSER_SHA256_C PICOHTTPPARSER_SHA256_H PICOHTTPPARSER_PATCHED_SHA256_C)
    # Build folders configured before the sums became per folder hold Debian's sums here.
    if(PICOHTTPPARSER_SHA256_C STREQUAL KELO_PICOHTTPPARSER_DEBIAN_SHA256_C AND
       PICOHTTPPARSER_SHA256_H STREQUAL KELO_PICOHTTPPARSER_DEBIAN_SHA256_H)
        set_property(CACHE PICOHTTPPARSER_SHA256_C PROPERTY VALUE "")
        set_property(CACHE PICOHTTPPARSER_SHA256_H PROPERTY VALUE "")
    endif()
    set(given "")
    foreach(name IN LISTS names)
        if(NOT "${${name}}" STREQUAL "")
            set(given "${${name}}")
        endif()
    endforeach()
    if(NOT given STREQUAL "")
        if(folder STREQUAL "")
            message(WARNING "PICOHTTPPARSER_SHA256_C, PICOHTTPPARSER_SHA256_H and "
                "PICOHTTPPARSER_PATCHED_SHA256_C are for a copy of your own in "
                "PICOHTTPPARSER_SOURCE_DIR; Debian's copy is always checked against its known "
                "sums, so they are ignored.")
        else()
            set(_KELO_PICOHTTPPARSER_OWN_SUMS
                "${folder}|${PICOHTTPPARSER_SHA256_C}|${PICOHTTPPARSER_SHA256_H}|${PICOHTTPPARSER_PATCHED_SHA256_C}"
                CACHE INTERNAL "The sums given with -D and the folder they were given with")
        endif()
        foreach(name IN LISTS names)
            if(DEFINED CACHE{${name}})
                set_property(CACHE ${name} PROPERTY VALUE "")
            endif()
        endforeach()
    endif()
    set(sum_c "${KELO_PICOHTTPPARSER_DEBIAN_SHA256_C}")
    set(sum_h "${KELO_PICOHTTPPARSER_DEBIAN_SHA256_H}")
    set(sum_patched "")
    if(DEFINED _KELO_PICOHTTPPARSER_OWN_SUMS AND NOT folder STREQUAL "")
        string(REPLACE "|" ";" own "${_KELO_PICOHTTPPARSER_OWN_SUMS}")
        list(GET own 0 own_folder)
        if(own_folder STREQUAL folder)
            list(GET own 1 own_c)
            list(GET own 2 own_h)
            list(GET own 3 sum_patched)
            if(NOT own_c STREQUAL "")
                set(sum_c "${own_c}")
            endif()
            if(NOT own_h STREQUAL "")
                set(sum_h "${own_h}")
            endif()
        else()
            message(STATUS "picohttpparser: the sums given with ${own_folder} do not apply to "
                "${folder}, which is checked against the sums of Debian's copy")
        endif()
    endif()
    set(${out_c} "${sum_c}" PARENT_SCOPE)
    set(${out_h} "${sum_h}" PARENT_SCOPE)
    set(PICOHTTPPARSER_PATCHED_SHA256_C "${sum_patched}" PARENT_SCOPE)
endfunction()

# Sets OUT_VAR to an empty string when both files are in DIR with the sums SUM_C and SUM_H,
# else to a description of what is wrong.
function(_kelo_check_parser dir sum_c sum_h out_var)
    set(problems "")
    foreach(ext c h)
        set(file "${dir}/picohttpparser.${ext}")
        set(expected "${sum_${ext}}")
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

# Checks the copy of one's own in PICOHTTPPARSER_SOURCE_DIR and sets OUT_DIR to its absolute
# path; stops the configuration, saying what is wrong, when it does not serve.
function(_kelo_use_own_copy out_dir)
    get_filename_component(dir "${PICOHTTPPARSER_SOURCE_DIR}" ABSOLUTE)
    _kelo_own_copy_sums("${dir}" sum_c sum_h)
    if(NOT IS_DIRECTORY "${dir}")
        message(FATAL_ERROR "PICOHTTPPARSER_SOURCE_DIR is ${dir}, which is not a folder. "
            "Give the folder that holds picohttpparser.c and picohttpparser.h, or an empty "
            "PICOHTTPPARSER_SOURCE_DIR to use Debian's copy.")
    endif()
    _kelo_check_parser("${dir}" "${sum_c}" "${sum_h}" problems)
    if(problems)
        message(FATAL_ERROR "picohttpparser in PICOHTTPPARSER_SOURCE_DIR does not match:"
            "${problems}\n"
            "If these are the files you checked, give their sums with "
            "-DPICOHTTPPARSER_SHA256_C=<sha256> -DPICOHTTPPARSER_SHA256_H=<sha256>, together "
            "with -DPICOHTTPPARSER_SOURCE_DIR; they are kept for that folder only.")
    endif()
    set(${out_dir} "${dir}" PARENT_SCOPE)
    set(PICOHTTPPARSER_PATCHED_SHA256_C "${PICOHTTPPARSER_PATCHED_SHA256_C}" PARENT_SCOPE)
endfunction()

# Sets OUT_DIR to the cached copy of Debian's parser, fetching it first when there is none
# or the one there does not match. When the fetch fails, stops the configuration with what
# failed, what became of the cached copy, and how to build with a copy of one's own.
function(_kelo_use_debian_copy out_dir)
    _kelo_own_copy_sums("" sum_c sum_h)
    _kelo_deps_cache_dir(cache)
    string(SUBSTRING "${sum_c}" 0 12 tag)
    set(dir "${cache}/picohttpparser-${tag}")
    if(NOT EXISTS "${dir}")
        set(cached "There is no cached copy in ${dir}.")
    else()
        _kelo_check_parser("${dir}" "${sum_c}" "${sum_h}" problems)
        if(NOT problems)
            set(${out_dir} "${dir}" PARENT_SCOPE)
            set(PICOHTTPPARSER_PATCHED_SHA256_C "" PARENT_SCOPE)
            return()
        endif()
        set(cached "The cached copy in ${dir} was rejected:${problems}")
        message(STATUS "picohttpparser: ${cached}")
    endif()

    message(STATUS "Fetching picohttpparser from Debian's h2o source package")
    execute_process(
        COMMAND "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/fetch-picohttpparser" "${dir}"
        RESULT_VARIABLE result
        ERROR_VARIABLE log
        TIMEOUT 900)
    if(NOT result EQUAL 0)
        # What the script concluded, and apt's own errors; the rest of its output is noise.
        string(REPLACE ";" "," log "${log}")
        string(REGEX MATCHALL "[^\n]+" lines "${log}")
        set(said "")
        foreach(line IN LISTS lines)
            if(line MATCHES "^(fetch-picohttpparser:|E:|W:)")
                string(APPEND said "\n  ${line}")
            endif()
        endforeach()
        if(result MATCHES "timeout")
            string(APPEND said "\n  fetch-picohttpparser: stopped after 900 seconds")
        endif()
        message(FATAL_ERROR
            "picohttpparser could not be fetched: Debian's h2o source package could not be "
            "downloaded (apt-get source --download-only h2o, with deb-src entries derived from "
            "the machine's deb entries).${said}\n"
            "${cached}\n"
            ${_kelo_own_copy_hint})
    endif()
    _kelo_check_parser("${dir}" "${sum_c}" "${sum_h}" problems)
    if(problems)
        message(FATAL_ERROR "picohttpparser from Debian's h2o source package does not match:"
            "${problems}\n" ${_kelo_own_copy_hint})
    endif()
    set(${out_dir} "${dir}" PARENT_SCOPE)
    set(PICOHTTPPARSER_PATCHED_SHA256_C "" PARENT_SCOPE)
endfunction()

if(NOT PICOHTTPPARSER_SOURCE_DIR STREQUAL "")
    _kelo_use_own_copy(PICOHTTPPARSER_DIR)
else()
    _kelo_use_debian_copy(PICOHTTPPARSER_DIR)
endif()
message(STATUS "picohttpparser: ${PICOHTTPPARSER_DIR}")

# Our own fixes to the parser, applied to a copy in the build tree; PICOHTTPPARSER_DIR then
# names that copy.
include(${CMAKE_CURRENT_LIST_DIR}/PicohttpparserPatches.cmake)
