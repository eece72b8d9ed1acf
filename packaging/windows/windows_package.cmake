# The Windows release: a zip holding every program of the top-level list that builds for
# Windows, libusb's DLL beside them with its licence, and a README for Windows users
# (CRLF line ends, for Notepad) that says where libusb's source comes from.
install(TARGETS ${GLINTRAVEN_BUILT_PROGRAMS} RUNTIME DESTINATION .)
install(FILES ${GLINTRAVEN_LIBUSB_DLL} DESTINATION .)

# Text files get CRLF line ends: to_crlf(SOURCE NAME) writes NAME into the build folder.
function(to_crlf source name)
    file(READ ${source} text)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${name} "${text}")
endfunction()

# The README names the versions of this release and of the libusb it carries.
string(REPLACE ";" ".exe, " program_files "${GLINTRAVEN_BUILT_PROGRAMS}")
set(program_files "${program_files}.exe")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/windows/README.txt
               ${CMAKE_CURRENT_BINARY_DIR}/README.configured.txt @ONLY)
to_crlf(${CMAKE_CURRENT_BINARY_DIR}/README.configured.txt README.txt)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.txt DESTINATION .)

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
    install(FILES ${hershey_fonts} DESTINATION hershey-fonts)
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
