# The install of libglintraven: the shared library (SONAME with the major version) and the
# static one, the header under include/glintraven/, the pkg-config file and the CMake
# package (find_package(glintraven CONFIG) gives glintraven::glintraven and
# glintraven::glintraven_static, with libusb and threads found for the caller), and the
# examples under the documents.
include(CMakePackageConfigHelpers)

install(TARGETS glintraven_shared glintraven_static EXPORT glintraven_targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/library/include/glintraven/glintraven.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/glintraven)
install(FILES ${PROJECT_SOURCE_DIR}/examples/spinning_square.c
        ${PROJECT_SOURCE_DIR}/examples/pull_circle.c
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

set(glintraven_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/glintraven)
install(EXPORT glintraven_targets NAMESPACE glintraven:: DESTINATION ${glintraven_cmake_dir}
        FILE glintraven-targets.cmake)
configure_package_config_file(${CMAKE_CURRENT_SOURCE_DIR}/linux/glintraven-config.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/glintraven-config.cmake INSTALL_DESTINATION ${glintraven_cmake_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/glintraven-config-version.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/glintraven-config.cmake
        ${CMAKE_CURRENT_BINARY_DIR}/glintraven-config-version.cmake
        DESTINATION ${glintraven_cmake_dir})

# The pkg-config file finds the prefix from its own place (${pcfiledir}), so it holds
# for any prefix and for a DESTDIR install alike.
file(RELATIVE_PATH pc_prefix_from_pcfiledir
     ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" pc_prefix_from_pcfiledir "${pc_prefix_from_pcfiledir}")
file(RELATIVE_PATH pc_libdir ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_LIBDIR})
file(RELATIVE_PATH pc_includedir ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_INCLUDEDIR})
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/linux/glintraven.pc.in
               ${CMAKE_CURRENT_BINARY_DIR}/glintraven.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/glintraven.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The library's man page, section 3, compressed as Debian wants it.
configure_file(${PROJECT_SOURCE_DIR}/library/glintraven.3 ${CMAKE_BINARY_DIR}/man/glintraven.3 @ONLY)
find_program(GZIP_PROGRAM gzip REQUIRED)
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/man/glintraven.3.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
    COMMAND ${GZIP_PROGRAM} -9 -n -c ${CMAKE_BINARY_DIR}/man/glintraven.3 >
            ${CMAKE_CURRENT_BINARY_DIR}/man/glintraven.3.gz
    DEPENDS ${CMAKE_BINARY_DIR}/man/glintraven.3 VERBATIM)
add_custom_target(glintraven_library_man_page ALL
                  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/man/glintraven.3.gz)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/man/glintraven.3.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)
