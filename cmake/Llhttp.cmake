# llhttp 8.1, the request reader the differential test and the read benchmark compare the
# message readers with, built from the C sources of Debian's node-llhttp package. Sets
# KELO_LLHTTP_FOUND; with it, kelo_add_llhttp_build(NAME FUNCTION FLAGS...) makes a shared
# library NAME of llhttp compiled with FLAGS, whose only export is FUNCTION, which returns the
# table of its functions (tests/support/LlhttpBuild.hpp): so two builds of it live in one
# program. Each folder that uses it includes it, for KELO_LLHTTP_FOUND in its own scope.

find_path(KELO_LLHTTP_SOURCE_DIR llhttp.c api.c http.c PATHS /usr/share/llhttp
    DOC "The folder of llhttp's C sources (Debian: node-llhttp)")
find_path(KELO_LLHTTP_INCLUDE_DIR llhttp.h PATHS /usr/share/include/llhttp
    DOC "The folder of llhttp.h (Debian: node-llhttp)")
if(KELO_LLHTTP_SOURCE_DIR AND KELO_LLHTTP_INCLUDE_DIR)
    file(STRINGS ${KELO_LLHTTP_INCLUDE_DIR}/llhttp.h major REGEX "define LLHTTP_VERSION_MAJOR")
    file(STRINGS ${KELO_LLHTTP_INCLUDE_DIR}/llhttp.h minor REGEX "define LLHTTP_VERSION_MINOR")
    string(REGEX REPLACE ".* ([0-9]+)$" "\\1" major "${major}")
    string(REGEX REPLACE ".* ([0-9]+)$" "\\1" minor "${minor}")
    set(KELO_LLHTTP_VERSION "${major}.${minor}")
    set(KELO_LLHTTP_FOUND TRUE)
else()
    set(KELO_LLHTTP_FOUND FALSE)
endif()

function(kelo_add_llhttp_build name function)
    if(TARGET ${name})
        return()
    endif()
    add_library(${name} SHARED
        ${KELO_LLHTTP_SOURCE_DIR}/llhttp.c ${KELO_LLHTTP_SOURCE_DIR}/api.c
        ${KELO_LLHTTP_SOURCE_DIR}/http.c ${PROJECT_SOURCE_DIR}/tests/support/LlhttpBuild.cpp)
    # A system folder: llhttp's header is a peer's, held to none of our warnings or checks.
    target_include_directories(${name} SYSTEM PUBLIC ${KELO_LLHTTP_INCLUDE_DIR})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/tests)
    target_compile_definitions(${name} PRIVATE KELO_LLHTTP_BUILD=${function})
    # The flags come last, so that they take the place of the build type's optimisation.
    target_compile_options(${name} PRIVATE ${ARGN})
    target_compile_features(${name} PRIVATE cxx_std_17)
    # llhttp's functions stay inside the library: only the table is exported.
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${name}.map
        "{ global: ${function}; local: *; };\n")
    target_link_options(${name} PRIVATE
        -Wl,--version-script=${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
    set_target_properties(${name} PROPERTIES LINK_DEPENDS
        ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
endfunction()
