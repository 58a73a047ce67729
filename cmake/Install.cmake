# Installation under the GNUInstallDirs folders: both shared libraries with their sonames and
# symlinks; the headers in one project folder, include/kelo, which is the include root, so
# that <picohttp/…> and <core/…> read the same in the tree and installed; the parser's header
# beside them; the CMake package KeloPicoHttp and the pkg-config file kelo-picohttp.pc.

include(CMakePackageConfigHelpers)

set(KELO_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/KeloPicoHttp"
    CACHE STRING "Where the CMake package files are installed, below the prefix")
set(KELO_BOOST_MIN_VERSION 1.74)

# libkelo-picohttp finds libkelo-core beside itself, so that an install under any prefix works
# without a search path of the user's.
set_target_properties(kelo_picohttp PROPERTIES INSTALL_RPATH "$ORIGIN")

# Each library is a component of its own, as each is a package of its own (debian/control):
# Library is libkelo-picohttp, Core is libkelo-core, Development holds what building against
# them needs, and Runtime, the component the tool installs into, is kelo-phr-inspect.
install(TARGETS kelo_picohttp
    EXPORT KeloPicoHttpTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        COMPONENT Library NAMELINK_COMPONENT Development)
install(TARGETS kelo_core
    EXPORT KeloPicoHttpTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        COMPONENT Core NAMELINK_COMPONENT Development)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/core ${PROJECT_SOURCE_DIR}/include/picohttp
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kelo
    COMPONENT Development
    FILES_MATCHING PATTERN "*.hpp")
install(FILES ${PICOHTTPPARSER_DIR}/picohttpparser.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kelo
    COMPONENT Development)
install(FILES ${PROJECT_BINARY_DIR}/include/picohttp/Version.hpp
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kelo/picohttp
    COMPONENT Development)

install(EXPORT KeloPicoHttpTargets
    NAMESPACE Kelo::
    DESTINATION ${KELO_INSTALL_CMAKEDIR}
    COMPONENT Development)
configure_package_config_file(cmake/KeloPicoHttpConfig.cmake.in
    ${PROJECT_BINARY_DIR}/KeloPicoHttpConfig.cmake
    INSTALL_DESTINATION ${KELO_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KeloPicoHttpConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES
        ${PROJECT_BINARY_DIR}/KeloPicoHttpConfig.cmake
        ${PROJECT_BINARY_DIR}/KeloPicoHttpConfigVersion.cmake
    DESTINATION ${KELO_INSTALL_CMAKEDIR}
    COMPONENT Development)

# The pkg-config file finds the prefix from its own place, so that an installation moved with
# `cmake --install --prefix` or DESTDIR still describes itself correctly.
set(_kelo_pcdir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
if(IS_ABSOLUTE "${_kelo_pcdir}")
    set(KELO_PC_PREFIX_FROM_PCDIR "")
    set(KELO_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
    set(KELO_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
    file(RELATIVE_PATH KELO_PC_PREFIX_FROM_PCDIR "/kelo-prefix/${_kelo_pcdir}" "/kelo-prefix")
    string(REGEX REPLACE "/$" "" KELO_PC_PREFIX_FROM_PCDIR "${KELO_PC_PREFIX_FROM_PCDIR}")
    foreach(dir LIBDIR INCLUDEDIR)
        if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
            set(KELO_PC_${dir} "${CMAKE_INSTALL_${dir}}")
        else()
            set(KELO_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
        endif()
    endforeach()
endif()
# Boost's headers need a flag of their own only when they are not in a system folder.
set(KELO_PC_BOOST_CFLAGS "")
foreach(dir IN LISTS Boost_INCLUDE_DIRS)
    if(NOT dir IN_LIST CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
        string(APPEND KELO_PC_BOOST_CFLAGS " -I${dir}")
    endif()
endforeach()
configure_file(cmake/kelo-picohttp.pc.in ${PROJECT_BINARY_DIR}/kelo-picohttp.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kelo-picohttp.pc
    DESTINATION ${_kelo_pcdir}
    COMPONENT Development)
