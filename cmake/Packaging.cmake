# The licence files of every install, and the Debian packages built from the install
# components with CPack (`cmake --workflow --preset package`):
#
#   component    package               holds
#   Library      libkelo-picohttp2     libkelo-picohttp.so.2 (with the parser compiled in)
#   Core         libkelo-core2         libkelo-core.so.2
#   Development  libkelo-picohttp-dev  headers, .so links, CMake package, pkg-config file
#   Runtime      kelo-phr-inspect      the tool, and its manual page when it installs one
#
# Each package's share/doc/<package>/copyright is in Debian's machine-readable format; the
# packages that carry the parser (compiled in, or its header) give its notice as its source
# header does. The dependencies of the shared objects are computed by dpkg-shlibdeps; the
# development package depends on the exact version of both libraries and on libboost-dev.

set(KELO_PACKAGE_MAINTAINER "libkelo-picohttp maintainers <picohttp@kelo.invalid>"
    CACHE STRING "Maintainer field of the Debian packages")
set(KELO_PACKAGE_RELEASE 1 CACHE STRING
    "Debian revision of the packages: the N of <version>-N")

set(_kelo_package_of_Core libkelo-core${PROJECT_VERSION_MAJOR})
set(_kelo_package_of_Development libkelo-picohttp-dev)
set(_kelo_package_of_Runtime kelo-phr-inspect)
set(_kelo_package_of_Library libkelo-picohttp${PROJECT_VERSION_MAJOR})
set(_kelo_packages_with_parser Library Development)

# --- copyright -------------------------------------------------------------------------------

# TEXT as the body of a field of Debian's control syntax: each line indented by one space,
# an empty line as " .".
function(_kelo_control_body out_var text)
    string(REGEX REPLACE "[ \t\n]+$" "" text "${text}")
    string(REPLACE "\n" "\n " text "\n${text}")
    string(REGEX REPLACE "\n \n" "\n .\n" text "${text}")
    string(REGEX REPLACE "\n \n" "\n .\n" text "${text}")
    set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

# The parser's notice: the first comment of its header, without the comment's frame, and
# the copyright holders it names, from "Copyright (c)" to the end of that paragraph.
file(READ "${PICOHTTPPARSER_DIR}/picohttpparser.h" _kelo_header)
if(NOT _kelo_header MATCHES "^/\\*[^\n]*\n(([^*]|\\*[^/])*)\\*/")
    message(FATAL_ERROR "No notice found at the top of ${PICOHTTPPARSER_DIR}/picohttpparser.h: "
        "the packages cannot say under which terms the parser they carry is distributed.")
endif()
string(REGEX REPLACE "(^|\n) *\\* ?" "\\1" _kelo_parser_notice "${CMAKE_MATCH_1}")
if(NOT _kelo_parser_notice MATCHES "Copyright \\([cC]\\) (([^\n]|\n[^\n])*)")
    message(FATAL_ERROR "No copyright line in the notice of "
        "${PICOHTTPPARSER_DIR}/picohttpparser.h")
endif()
string(REGEX REPLACE "[ \t\n]+" " " _kelo_parser_copyright "${CMAKE_MATCH_1}")
string(STRIP "${_kelo_parser_copyright}" _kelo_parser_copyright)

# The project's own: LICENSE's copyright line and the terms after it.
file(READ "${PROJECT_SOURCE_DIR}/LICENSE" _kelo_licence)
if(NOT _kelo_licence MATCHES "\nCopyright \\(c\\) ([^\n]*)\n\n(.*)$")
    message(FATAL_ERROR "${PROJECT_SOURCE_DIR}/LICENSE has no copyright line")
endif()
set(_kelo_own_copyright "${CMAKE_MATCH_1}")
_kelo_control_body(_kelo_expat_body "${CMAKE_MATCH_2}")
_kelo_control_body(_kelo_notice_body "${_kelo_parser_notice}")

foreach(component Library Core Development Runtime)
    set(package "${_kelo_package_of_${component}}")
    set(text "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n")
    string(APPEND text "Upstream-Name: libkelo-picohttp\n\n")
    string(APPEND text "Files: *\nCopyright: ${_kelo_own_copyright}\nLicense: Expat\n")
    if(component IN_LIST _kelo_packages_with_parser)
        string(APPEND text "\nFiles: picohttpparser.c picohttpparser.h\n"
            "Copyright: ${_kelo_parser_copyright}\n"
            "License: Expat or Artistic or GPL-1+\n"
            "Comment: picohttpparser, from Debian's h2o source package; libkelo-picohttp.so\n"
            " compiles it in and the development package installs its header. Its notice,\n"
            " as its source header gives it:\n .${_kelo_notice_body}\n")
    endif()
    string(APPEND text "\nLicense: Expat${_kelo_expat_body}\n")
    if(component IN_LIST _kelo_packages_with_parser)
        string(APPEND text "\nLicense: Artistic\n"
            " The Perl licence, which picohttpparser may also be used under, is the Artistic\n"
            " Licence or the GNU General Public License, version 1 or later.\n"
            " On Debian systems, the complete text of the Artistic Licence is in\n"
            " /usr/share/common-licenses/Artistic.\n"
            "\nLicense: GPL-1+\n"
            " This program is free software; you can redistribute it and/or modify it under\n"
            " the terms of the GNU General Public License as published by the Free Software\n"
            " Foundation; either version 1, or (at your option) any later version.\n"
            " On Debian systems, the complete text of version 1 of the GNU General Public\n"
            " License is in /usr/share/common-licenses/GPL-1.\n")
    endif()
    file(CONFIGURE OUTPUT "${PROJECT_BINARY_DIR}/copyright/${package}/copyright"
        CONTENT "${text}" @ONLY)
    install(FILES "${PROJECT_BINARY_DIR}/copyright/${package}/copyright"
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
        COMPONENT ${component})
endforeach()

# --- Debian packages -------------------------------------------------------------------------

set(_kelo_deb_version "${PROJECT_VERSION}-${KELO_PACKAGE_RELEASE}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME libkelo-picohttp)
set(CPACK_PACKAGE_VENDOR "The libkelo-picohttp authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${KELO_PACKAGE_MAINTAINER}")
# Each package's description below starts with its own synopsis; CPack would put the
# project's description in front of it.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_STRIP_FILES ON)
set(CPACK_THREADS 1)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Library Core Development Runtime)
set(CPACK_COMPONENTS_GROUPING IGNORE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${KELO_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KELO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# A program built against 2.x.y runs with any later 2.x.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

foreach(component Library Core Development Runtime)
    string(TOUPPER "${component}" upper)
    set(CPACK_DEBIAN_${upper}_PACKAGE_NAME "${_kelo_package_of_${component}}")
    set(CPACK_DEBIAN_${upper}_FILE_NAME DEB-DEFAULT)
endforeach()

# The libraries activate libc's ldconfig trigger, which updates the loader's cache. CPack
# would also write a postinst and a postrm that call ldconfig, which the trigger makes
# redundant and whose postrm keeps a removed package in dpkg's database until it is purged;
# naming a postinst and a postrm that do not exist keeps it from writing them, and CPack
# skips control files it does not find.
file(CONFIGURE OUTPUT "${PROJECT_BINARY_DIR}/package-control/triggers"
    CONTENT "activate-noawait ldconfig\n")
foreach(component LIBRARY CORE)
    set(CPACK_DEBIAN_${component}_PACKAGE_CONTROL_EXTRA
        "${PROJECT_BINARY_DIR}/package-control/triggers"
        "${PROJECT_BINARY_DIR}/package-control/none/postinst"
        "${PROJECT_BINARY_DIR}/package-control/none/postrm")
    set(CPACK_DEBIAN_${component}_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
endforeach()

set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_MULTIARCH same)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "HTTP/1.x message layer of the PicoHttp transport
libkelo-picohttp parses the heads of HTTP/1.x requests and responses into
fixed-size records of views into the caller's buffer, copying nothing. It
normalises header names in place, presents the headers through the Kelo
framework's message interfaces, decodes chunked bodies in place and converts
hexadecimal text. It does no I/O and starts no thread.

The HTTP syntax comes from picohttpparser, which is compiled in and whose C
functions the library exports under their own names.")

set(CPACK_DEBIAN_CORE_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_CORE_PACKAGE_MULTIARCH same)
set(CPACK_DEBIAN_CORE_DESCRIPTION "core library of the Kelo framework, as PicoHttp needs it
libkelo-core provides the parts of the Kelo framework's core library that the
PicoHttp transport's message layer, libkelo-picohttp, calls: lower-casing
header names in place.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_MULTIARCH same)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "${_kelo_package_of_Library} (= ${_kelo_deb_version}), ${_kelo_package_of_Core} (= ${_kelo_deb_version}), libboost-dev (>= ${KELO_BOOST_MIN_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "HTTP/1.x message layer of the PicoHttp transport - development files
The headers of libkelo-picohttp and of the Kelo framework's core interfaces
(C++17), picohttpparser's header, the CMake package KeloPicoHttp and the
pkg-config file kelo-picohttp, for building programs against
libkelo-picohttp and libkelo-core.")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION net)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "shows what libkelo-picohttp makes of raw HTTP/1.x bytes
kelo-phr-inspect reads captured HTTP/1.x traffic, one connection per file or
from standard input, and shows each message as libkelo-picohttp parses it:
the start line, the headers as the framework's message interface walks them,
and the body's framing, as a table or as JSON.")

# The stage, between the install into CPack's folders and the packages: Debian changelogs,
# compressed manual pages, and the shlibs of the libraries for dpkg-shlibdeps.
set(CPACK_KELO_PACKAGES "Library=${_kelo_package_of_Library};Core=${_kelo_package_of_Core};Development=${_kelo_package_of_Development};Runtime=${_kelo_package_of_Runtime}")
set(CPACK_KELO_DEB_VERSION "${_kelo_deb_version}")
set(CPACK_KELO_MAINTAINER "${KELO_PACKAGE_MAINTAINER}")
# The changelogs carry the date of the commit built, so that every build of it makes the
# same packages; SOURCE_DATE_EPOCH, or the time of configuration, outside a clone.
execute_process(COMMAND git -C "${PROJECT_SOURCE_DIR}" log -1 --format=%cD
    OUTPUT_VARIABLE CPACK_KELO_CHANGELOG_DATE OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _kelo_git_result ERROR_QUIET)
if(NOT _kelo_git_result EQUAL 0 OR CPACK_KELO_CHANGELOG_DATE STREQUAL "")
    string(TIMESTAMP CPACK_KELO_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
endif()
set(CPACK_KELO_SHLIBS_ROOT "${PROJECT_BINARY_DIR}/package-shlibs")
set(CPACK_KELO_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/PackageStage.cmake")
set(CPACK_POST_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/PackageLint.cmake")
# dpkg-shlibdeps finds the project's own libraries, and their shlibs, in the stage's roots.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    "${CPACK_KELO_SHLIBS_ROOT}/${_kelo_package_of_Library}/${CMAKE_INSTALL_LIBDIR}"
    "${CPACK_KELO_SHLIBS_ROOT}/${_kelo_package_of_Core}/${CMAKE_INSTALL_LIBDIR}")

include(CPack)
