# libusb for the Windows build. Debian does not package it for mingw-w64, so it is built
# here, once per build folder, from Debian's own source package of libusb-1.0 (fetched
# with apt-get source) as a DLL with its import library, and found through its
# pkg-config file. The programs load libusb-1.0.dll from their own folder; the zip
# carries it beside them, with its licence and where its source comes from.
set(GLINTRAVEN_LIBUSB_SOURCE_VERSION "2:1.0.26-1" CACHE STRING
    "Version of Debian's libusb-1.0 source package built for Windows")
set(GLINTRAVEN_LIBUSB_PREFIX ${CMAKE_BINARY_DIR}/libusb/prefix)
set(GLINTRAVEN_LIBUSB_DLL ${GLINTRAVEN_LIBUSB_PREFIX}/bin/libusb-1.0.dll)

if(NOT EXISTS ${GLINTRAVEN_LIBUSB_DLL})
    message(STATUS "Building libusb ${GLINTRAVEN_LIBUSB_SOURCE_VERSION} for ${CMAKE_C_COMPILER}")
    execute_process(
        COMMAND ${CMAKE_CURRENT_LIST_DIR}/../scripts/build_libusb_windows.sh
                ${CMAKE_BINARY_DIR}/libusb ${GLINTRAVEN_LIBUSB_SOURCE_VERSION} ${CMAKE_C_COMPILER}
        RESULT_VARIABLE libusb_build_result)
    if(NOT libusb_build_result EQUAL 0)
        message(FATAL_ERROR "Building libusb for Windows failed (see ${CMAKE_BINARY_DIR}/libusb/*.log)")
    endif()
endif()
file(GLOB GLINTRAVEN_LIBUSB_SOURCE_TREE LIST_DIRECTORIES true
     ${CMAKE_BINARY_DIR}/libusb/source/libusb-1.0-*)
if(NOT IS_DIRECTORY "${GLINTRAVEN_LIBUSB_SOURCE_TREE}/debian")
    message(FATAL_ERROR "No unpacked libusb source package in ${CMAKE_BINARY_DIR}/libusb/source")
endif()
# The upstream version, for the README: 2:1.0.26-1 is libusb 1.0.26.
string(REGEX REPLACE "^([0-9]+:)?([^-]+)-.*$" "\\2" GLINTRAVEN_LIBUSB_VERSION
       "${GLINTRAVEN_LIBUSB_SOURCE_VERSION}")

# The programs of the build folder run under wine as they are: the DLL goes beside them.
file(COPY ${GLINTRAVEN_LIBUSB_DLL} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})

# Only the cross-built library may be found, never the build machine's.
list(APPEND CMAKE_FIND_ROOT_PATH ${GLINTRAVEN_LIBUSB_PREFIX})
set(ENV{PKG_CONFIG_LIBDIR} ${GLINTRAVEN_LIBUSB_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
