# `cmake --build <dir> --target docs` builds the API reference with Doxygen into
# <dir>/docs/html; any Doxygen warning fails it. The test `docs` does the same.
find_package(Doxygen)
if(DOXYGEN_FOUND)
    set(KELO_DOCS_OUTPUT ${PROJECT_BINARY_DIR}/docs)
    configure_file(docs/Doxyfile.in ${PROJECT_BINARY_DIR}/Doxyfile @ONLY)
    add_custom_target(docs
        COMMAND Doxygen::doxygen ${PROJECT_BINARY_DIR}/Doxyfile
        WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
        COMMENT "Building the API reference"
        VERBATIM)
    if(KELO_BUILD_TESTS)
        add_test(NAME docs COMMAND Doxygen::doxygen ${PROJECT_BINARY_DIR}/Doxyfile
            WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
    endif()
else()
    message(STATUS "Doxygen not found: no docs target")
endif()
