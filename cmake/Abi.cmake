# The binary interface of libkelo-picohttp is kept in abi/libkelo-picohttp.abi, written by
# libabigail's abidw. The test `abi` compares the library just built with it (abidiff), so
# that a change to a record's layout, a virtual table or an exported signature fails until
# the baseline is renewed on purpose: `cmake --build <dir> --target abi-baseline`, from a g++
# build of the release preset, and commit the file with the change. The tools read the types
# from the library's debug information, which src/CMakeLists.txt always has it built with.
set(KELO_ABI_BASELINE ${PROJECT_SOURCE_DIR}/abi/libkelo-picohttp.abi)
set(KELO_ABI_SUPPRESSIONS ${PROJECT_SOURCE_DIR}/abi/suppressions.ini)
find_program(ABIDW_EXECUTABLE abidw)
find_program(ABIDIFF_EXECUTABLE abidiff)

if(ABIDW_EXECUTABLE)
    add_custom_target(abi-baseline
        COMMAND ${ABIDW_EXECUTABLE} --no-show-locs --no-corpus-path
            --suppressions ${KELO_ABI_SUPPRESSIONS}
            --out-file ${KELO_ABI_BASELINE} $<TARGET_FILE:kelo_picohttp>
        DEPENDS kelo_picohttp
        COMMENT "Renewing ${KELO_ABI_BASELINE}"
        VERBATIM)
endif()

# The baseline comes from g++; other compilers and the sanitizers describe the same interface
# in different debug information, so the comparison runs in the g++ builds without them.
if(KELO_BUILD_TESTS AND ABIDIFF_EXECUTABLE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU"
   AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    add_test(NAME abi
        COMMAND ${ABIDIFF_EXECUTABLE} --suppressions ${KELO_ABI_SUPPRESSIONS}
            ${KELO_ABI_BASELINE} $<TARGET_FILE:kelo_picohttp>)
elseif(KELO_BUILD_TESTS)
    message(STATUS "The ABI check runs only in g++ builds without sanitizers, with abidiff")
endif()
