# Applies our own patches to the parser that Picohttpparser.cmake found and checked: the files
# of cmake/patches/, in the order of cmake/patches/series, each of which says in its header
# what it mends and why. The parser's folder may be shared by several builds and is only
# read; its files are copied into this build tree and patched there, and the patched
# picohttpparser.c must match the expected SHA-256, so that what is compiled is exactly
# what was tested.
#
# Afterwards PICOHTTPPARSER_DIR names the patched copy, which every part of the build uses,
# and PICOHTTPPARSER_ORIGINAL_DIR the folder as it was found (the benchmarks compare the two).

# The sum of our patches' result. It changes with the patches, so it is no cache entry of its
# own; PICOHTTPPARSER_PATCHED_SHA256_C overrides it for a copy of one's own.
set(_kelo_patched_sha256_c "d759afb1b0d0a8de12f34e4b2235d5d1f31dbc880b7fe575b950f1968d4d4801")
set(PICOHTTPPARSER_PATCHED_SHA256_C "" CACHE STRING
    "Expected SHA-256 of picohttpparser.c after the patches of cmake/patches (empty: ours)")
if(PICOHTTPPARSER_PATCHED_SHA256_C)
    set(_kelo_patched_sha256_c "${PICOHTTPPARSER_PATCHED_SHA256_C}")
endif()

find_program(KELO_PATCH_EXECUTABLE patch)
if(NOT KELO_PATCH_EXECUTABLE)
    message(FATAL_ERROR "GNU patch is needed to apply cmake/patches to picohttpparser: "
        "scripts/bootstrap installs it (the Debian package patch).")
endif()

set(_kelo_patches_dir "${CMAKE_CURRENT_LIST_DIR}/patches")
file(STRINGS "${_kelo_patches_dir}/series" _kelo_patches REGEX "^[^#]")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_kelo_patches_dir}/series")

# Patched in a scratch folder first, then copied file by file only where the result differs,
# so that a new configuration rebuilds nothing that did not change.
set(_kelo_patching "${PROJECT_BINARY_DIR}/_deps/picohttpparser-patching")
set(_kelo_patched "${PROJECT_BINARY_DIR}/_deps/picohttpparser-patched")
file(REMOVE_RECURSE "${_kelo_patching}")
file(COPY "${PICOHTTPPARSER_DIR}/" DESTINATION "${_kelo_patching}")

foreach(patch IN LISTS _kelo_patches)
    set(file "${_kelo_patches_dir}/${patch}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
    if(NOT EXISTS "${file}")
        message(FATAL_ERROR "cmake/patches/series names ${patch}, which is not in cmake/patches")
    endif()
    # The parser's own tests are optional (a folder of one's own may lack them); a patch to
    # them is skipped when they are not there. Every other file a patch names must be.
    file(STRINGS "${file}" target REGEX "^\\+\\+\\+ b/" LIMIT_COUNT 1)
    string(REGEX REPLACE "^\\+\\+\\+ b/([^\t ]+).*" "\\1" target "${target}")
    if(target STREQUAL "test.c" AND NOT EXISTS "${_kelo_patching}/test.c")
        message(STATUS "picohttpparser: no test.c, so ${patch} is not applied")
        continue()
    endif()
    execute_process(
        COMMAND "${KELO_PATCH_EXECUTABLE}" --batch --forward --fuzz=0 --no-backup-if-mismatch
            --reject-file=- --strip=1 --directory "${_kelo_patching}" --input "${file}"
        RESULT_VARIABLE result
        OUTPUT_VARIABLE output
        ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "cmake/patches/${patch} does not apply to ${target} of "
            "${PICOHTTPPARSER_DIR}:\n${output}\n"
            "The patches are made for the parser of Debian's h2o source package 2.2.5+dfsg2-7.")
    endif()
endforeach()

file(SHA256 "${_kelo_patching}/picohttpparser.c" _kelo_patched_sum)
if(NOT _kelo_patched_sum STREQUAL _kelo_patched_sha256_c)
    message(FATAL_ERROR "picohttpparser.c of ${PICOHTTPPARSER_DIR} after cmake/patches:\n"
        "    expected SHA-256 ${_kelo_patched_sha256_c}\n"
        "    found    SHA-256 ${_kelo_patched_sum}\n"
        "With a copy of your own whose patched file you checked, configure with "
        "-DPICOHTTPPARSER_PATCHED_SHA256_C=<sha256>.")
endif()

file(GLOB_RECURSE _kelo_patched_files RELATIVE "${_kelo_patching}" "${_kelo_patching}/*")
foreach(relative IN LISTS _kelo_patched_files)
    get_filename_component(folder "${_kelo_patched}/${relative}" DIRECTORY)
    file(MAKE_DIRECTORY "${folder}")
    file(COPY_FILE "${_kelo_patching}/${relative}" "${_kelo_patched}/${relative}"
        ONLY_IF_DIFFERENT)
endforeach()
file(REMOVE_RECURSE "${_kelo_patching}")

set(PICOHTTPPARSER_ORIGINAL_DIR "${PICOHTTPPARSER_DIR}")
set(PICOHTTPPARSER_DIR "${_kelo_patched}")
message(STATUS "picohttpparser, patched: ${PICOHTTPPARSER_DIR}")
