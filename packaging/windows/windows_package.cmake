# The Windows release: a zip whose bin\ holds every program of the top-level list that
# builds for Windows, the library's DLL and the examples built against it, libusb's DLL
# and what the programs look for beside them (the Hershey fonts); include\ the header;
# lib\ the import libraries (MinGW's and MSVC's), the CMake package and the pkg-config
# file; share\doc\ the man pages as plain text and the examples' sources; the licences and
# a README for Windows users and developers at the top (text with CRLF line ends, for
# Notepad).
install(TARGETS ${GLINTRAVEN_BUILT_PROGRAMS} ${GLINTRAVEN_EXAMPLES} glintraven_shared
        RUNTIME DESTINATION bin)
install(FILES ${GLINTRAVEN_LIBUSB_DLL} DESTINATION bin)
install(FILES ${GLINTRAVEN_IMPORT_LIBRARIES} DESTINATION lib)
install(FILES ${PROJECT_SOURCE_DIR}/library/include/glintraven/glintraven.h
        DESTINATION include/glintraven)

# Text files get CRLF line ends: to_crlf(SOURCE NAME) writes NAME into the build folder.
function(to_crlf source name)
    set(SOURCE ${source})
    set(TARGET ${CMAKE_CURRENT_BINARY_DIR}/${name})
    include(${CMAKE_CURRENT_SOURCE_DIR}/windows/to_crlf.cmake)
endfunction()

# The CMake package: glintraven::glintraven, the DLL as an imported target, found from the
# package's own place (so the zip may be unpacked anywhere).
include(CMakePackageConfigHelpers)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/windows/glintraven-config.cmake.in
               ${CMAKE_CURRENT_BINARY_DIR}/glintraven-config.cmake @ONLY)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/glintraven-config-version.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/glintraven-config.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/glintraven-config-version.cmake
        DESTINATION lib/cmake/glintraven)
# The pkg-config file for MSYS2, relative to its own place as on Linux.
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/windows/glintraven.pc.in
               ${CMAKE_CURRENT_BINARY_DIR}/glintraven.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/glintraven.pc DESTINATION lib/pkgconfig)

# The README names the versions of this release and of the libusb it carries.
string(REPLACE ";" ".exe, " program_files "${GLINTRAVEN_BUILT_PROGRAMS};${GLINTRAVEN_EXAMPLES}")
set(program_files "${program_files}.exe")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/windows/README.txt
               ${CMAKE_CURRENT_BINARY_DIR}/README.configured.txt @ONLY)
to_crlf(${CMAKE_CURRENT_BINARY_DIR}/README.configured.txt README.txt)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.txt DESTINATION .)

# The man pages (the programs' and the library's) as plain text, and the examples' sources.
find_program(GROFF_PROGRAM groff REQUIRED)
configure_file(${PROJECT_SOURCE_DIR}/library/glintraven.3 ${CMAKE_BINARY_DIR}/man/glintraven.3 @ONLY)
set(text_pages)
foreach(page IN LISTS GLINTRAVEN_MAN_PAGES ITEMS ${CMAKE_BINARY_DIR}/man/glintraven.3)
    get_filename_component(page_name ${page} NAME)
    set(text ${CMAKE_CURRENT_BINARY_DIR}/man-text/${page_name}.txt)
    # Plain ASCII without overstrikes or escapes, then CRLF.
    add_custom_command(OUTPUT ${text}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man-text
        COMMAND ${GROFF_PROGRAM} -t -man -Tascii -P-cbou
                ${CMAKE_CURRENT_SOURCE_DIR}/windows/man_text.tr ${page} > ${text}.lf
        COMMAND ${CMAKE_COMMAND} -DSOURCE=${text}.lf -DTARGET=${text}
                -P ${CMAKE_CURRENT_SOURCE_DIR}/windows/to_crlf.cmake
        DEPENDS ${page} ${CMAKE_CURRENT_SOURCE_DIR}/windows/to_crlf.cmake
                ${CMAKE_CURRENT_SOURCE_DIR}/windows/man_text.tr VERBATIM)
    list(APPEND text_pages ${text})
endforeach()
add_custom_target(glintraven_text_man_pages ALL DEPENDS ${text_pages})
install(FILES ${text_pages} DESTINATION share/doc/glintraven/man)
foreach(example IN LISTS GLINTRAVEN_EXAMPLES)
    to_crlf(${PROJECT_SOURCE_DIR}/examples/${example}.c ${example}.c)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${example}.c DESTINATION share/doc/glintraven/examples)
endforeach()

# libusb's licence as its source package holds it: the LGPL's text and the package's
# copyright file.
to_crlf(${GLINTRAVEN_LIBUSB_SOURCE_TREE}/COPYING LICENSE-libusb.txt)
to_crlf(${GLINTRAVEN_LIBUSB_SOURCE_TREE}/debian/copyright COPYRIGHT-libusb.txt)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/LICENSE-libusb.txt
              ${CMAKE_CURRENT_BINARY_DIR}/COPYRIGHT-libusb.txt DESTINATION .)

# glintraven_draw reads its text fonts from hershey-fonts\ beside it: Debian's Hershey
# fonts with their copyright file, and pugixml's, which it links. The filter links toml++.
if(glintraven_draw IN_LIST GLINTRAVEN_BUILT_PROGRAMS)
    file(GLOB hershey_fonts /usr/share/hershey-fonts/*.jhf)
    if(NOT hershey_fonts)
        message(FATAL_ERROR "The Windows zip needs the Hershey fonts (hershey-fonts-data)")
    endif()
    install(FILES ${hershey_fonts} DESTINATION bin/hershey-fonts)
    to_crlf(/usr/share/doc/hershey-fonts-data/copyright COPYRIGHT-hershey-fonts.txt)
    file(GLOB pugixml_copyright ${CMAKE_BINARY_DIR}/pugixml/source/pugixml-*/debian/copyright)
    if(NOT pugixml_copyright)
        message(FATAL_ERROR "pugixml's source tree, with its copyright file, is missing")
    endif()
    to_crlf(${pugixml_copyright} COPYRIGHT-pugixml.txt)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/COPYRIGHT-hershey-fonts.txt
                  ${CMAKE_CURRENT_BINARY_DIR}/COPYRIGHT-pugixml.txt DESTINATION .)
endif()
if(glintraven_filter IN_LIST GLINTRAVEN_BUILT_PROGRAMS)
    to_crlf(/usr/share/doc/libtomlplusplus-dev/copyright COPYRIGHT-tomlplusplus.txt)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/COPYRIGHT-tomlplusplus.txt DESTINATION .)
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME glintraven-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
