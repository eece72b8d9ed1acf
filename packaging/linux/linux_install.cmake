# The Linux install: the programs, libglintraven (library_install.cmake), the udev rule,
# the man pages and the package's documents. The Debian package is made by CPack from this
# same install.

# Debian keeps libraries and pkg-config files in the multiarch folder, for any prefix
# (/usr/local/lib/<triplet> is searched too); GNUInstallDirs picks it only for /usr.
if(NOT DEFINED CMAKE_INSTALL_LIBDIR AND CMAKE_LIBRARY_ARCHITECTURE AND EXISTS /etc/debian_version)
    set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH
        "Object code libraries (LIBDIR)")
endif()
include(GNUInstallDirs)
find_package(Threads REQUIRED)

set(GLINTRAVEN_UDEV_RULES_DIR lib/udev/rules.d CACHE STRING
    "Where the udev rule is installed, relative to the prefix (udev reads /usr/lib/udev/rules.d and /etc/udev/rules.d)")

# The programs of the top-level list, each with its man page in section 1.
if(GLINTRAVEN_BUILT_PROGRAMS)
    install(TARGETS ${GLINTRAVEN_BUILT_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# Man pages are installed compressed, as Debian wants them (gzip -n: reproducible), with
# the project's version filled in (configured in packaging/CMakeLists.txt).
find_program(GZIP_PROGRAM gzip REQUIRED)
set(compressed_pages)
foreach(page IN LISTS GLINTRAVEN_MAN_PAGES)
    get_filename_component(page_name ${page} NAME)
    set(compressed ${CMAKE_CURRENT_BINARY_DIR}/man/${page_name}.gz)
    add_custom_command(OUTPUT ${compressed}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
        COMMAND ${GZIP_PROGRAM} -9 -n -c ${page} > ${compressed}
        DEPENDS ${page} VERBATIM)
    list(APPEND compressed_pages ${compressed})
endforeach()
add_custom_target(glintraven_man_pages ALL DEPENDS ${compressed_pages})
install(FILES ${compressed_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The command channel (glintraven_lib) stays the programs' own and is not installed.
include(${CMAKE_CURRENT_SOURCE_DIR}/linux/library_install.cmake)

install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/linux/70-glintraven.rules
        DESTINATION ${GLINTRAVEN_UDEV_RULES_DIR})

# Debian wants a copyright file and, for a native package, a compressed changelog.
# The changelog's version is the project's.
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/linux/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/changelog
               @ONLY)
set(changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${changelog}
    COMMAND ${GZIP_PROGRAM} -9 -n -c ${CMAKE_CURRENT_BINARY_DIR}/changelog > ${changelog}
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog VERBATIM)
add_custom_target(glintraven_changelog ALL DEPENDS ${changelog})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/linux/copyright ${changelog}
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
# The package of the programs and the library holds no Python: the glintraven package for
# Python (the install component "python") is python3-glintraven, made on its own.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};glintraven;Unspecified;/")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "GlintRaven host tools team <host-tools@glintraven.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The package holds libglintraven.so.1: its shlibs file, and the ldconfig trigger that
# Debian wants instead of maintainer scripts calling ldconfig.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/deb/shlibs
     "libglintraven ${PROJECT_VERSION_MAJOR} glintraven (>= ${PROJECT_VERSION})\n")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/deb/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_BINARY_DIR}/deb/shlibs ${CMAKE_CURRENT_BINARY_DIR}/deb/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# glintraven_virtual preloads umockdev's library into the programs it runs; no link
# shows that dependency, so it is named here (the linked ones are appended to it).
if(TARGET glintraven_virtual)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS umockdev)
endif()
string(REPLACE ";" ", " program_names "${GLINTRAVEN_BUILT_PROGRAMS}")
# glintraven_draw looks its text fonts up in Debian's Hershey fonts.
if(TARGET glintraven_draw)
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS hershey-fonts-data)
endif()
set(CPACK_PACKAGE_DESCRIPTION "glintraven_stdin plays a line-oriented command stream (point rate, output
enable, samples, flush) read on standard input on a GlintRaven; the other
programs write, turn or check such streams. Programs: ${program_names}.
The package also holds libglintraven, the streaming library with a C
interface, with its header, pkg-config file and CMake package, and a udev rule that lets the logged-in user and the plugdev group
open the device.")
execute_process(COMMAND dpkg --print-architecture
    OUTPUT_VARIABLE deb_architecture OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(deb_architecture)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${deb_architecture})
    set(CPACK_DEBIAN_FILE_NAME glintraven-${PROJECT_VERSION}-${deb_architecture}.deb)
endif()
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
