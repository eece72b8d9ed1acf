# The Windows release: a zip holding the two console programs, a README for Windows
# users (CRLF line ends, for Notepad) and the license of the libusb linked into them.
install(TARGETS glintraven_stdin glintraven_stdin_circlemaker RUNTIME DESTINATION .)

file(READ ${CMAKE_CURRENT_SOURCE_DIR}/windows/README.txt readme_text)
string(REPLACE "\n" "\r\n" readme_text "${readme_text}")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/README.txt "${readme_text}")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.txt DESTINATION .)

file(GLOB libusb_copying ${CMAKE_BINARY_DIR}/libusb/source/libusb-1.0-*/COPYING)
if(libusb_copying)
    file(READ ${libusb_copying} libusb_license_text)
    string(REPLACE "\n" "\r\n" libusb_license_text "${libusb_license_text}")
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/LICENSE-libusb.txt "${libusb_license_text}")
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/LICENSE-libusb.txt DESTINATION .)
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME glintraven-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
