# Run by CPack between installing the components into its folders and building the Debian
# packages (CPACK_PRE_BUILD_SCRIPTS). For each component's folder:
# - the Debian changelog, which every package carries beside its copyright file;
# - every manual page compressed, as Debian requires, whichever install rule put it there;
# - for the shared libraries, a package root with their shlibs file, where dpkg-shlibdeps
#   finds them, so that the packages depending on them get computed dependencies too.

find_program(KELO_GZIP gzip REQUIRED)

# gzip -9n: the best compression, and no name or time stamp, so that the packages are the
# same from every build.
function(kelo_gzip file)
    execute_process(COMMAND "${KELO_GZIP}" -9nf "${file}" RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "gzip of ${file} failed: ${result}")
    endif()
endfunction()

file(REMOVE_RECURSE "${CPACK_KELO_SHLIBS_ROOT}")
foreach(entry IN LISTS CPACK_KELO_PACKAGES)
    string(REPLACE "=" ";" entry "${entry}")
    list(GET entry 0 component)
    list(GET entry 1 package)
    set(stage "${CPACK_TEMPORARY_DIRECTORY}/${component}")
    if(NOT IS_DIRECTORY "${stage}")
        message(FATAL_ERROR "No staged files of component ${component} in ${stage}")
    endif()
    set(prefix "${stage}${CPACK_PACKAGING_INSTALL_PREFIX}")

    set(doc "${prefix}/share/doc/${package}")
    if(NOT EXISTS "${doc}/copyright")
        message(FATAL_ERROR "${package} has no ${doc}/copyright")
    endif()
    file(WRITE "${doc}/changelog.Debian"
        "libkelo-picohttp (${CPACK_KELO_DEB_VERSION}) unstable; urgency=medium\n\n"
        "  * Release ${CPACK_PACKAGE_VERSION}: see the CHANGELOG.md of libkelo-picohttp.\n\n"
        " -- ${CPACK_KELO_MAINTAINER}  ${CPACK_KELO_CHANGELOG_DATE}\n")
    kelo_gzip("${doc}/changelog.Debian")

    file(GLOB_RECURSE pages LIST_DIRECTORIES false "${prefix}/share/man/*")
    foreach(page IN LISTS pages)
        if(NOT IS_SYMLINK "${page}" AND NOT page MATCHES "\\.gz$")
            kelo_gzip("${page}")
        endif()
        get_filename_component(name "${page}" NAME)
        if(name MATCHES "^kelo-phr-inspect\\." AND NOT component STREQUAL "Runtime")
            message(FATAL_ERROR "${name} is installed in component ${component}; install it "
                "with COMPONENT Runtime, the component of kelo-phr-inspect, so that it goes "
                "into that package.")
        endif()
    endforeach()

    file(GLOB libraries "${prefix}/${CPACK_KELO_LIBDIR}/lib*.so.*")
    set(shlibs "")
    foreach(library IN LISTS libraries)
        get_filename_component(soname "${library}" NAME)
        # The soname is the link lib<name>.so.<major>.
        # The same line as the shlibs file CPack writes into the package.
    if(IS_SYMLINK "${library}" AND soname MATCHES "^(lib.+)\\.so\\.([0-9]+)$")
            string(APPEND shlibs
                "${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${package} (>= ${CPACK_KELO_DEB_VERSION})\n")
        endif()
    endforeach()
    if(shlibs)
        set(root "${CPACK_KELO_SHLIBS_ROOT}/${package}")
        file(WRITE "${root}/DEBIAN/shlibs" "${shlibs}")
        file(COPY ${libraries} DESTINATION "${root}/${CPACK_KELO_LIBDIR}")
    endif()
endforeach()
