# libusb for the Windows build. Debian does not package it for mingw-w64, so it is built
# here, once per build folder, from Debian's own source package of libusb-1.0 (fetched
# with apt-get source) as a static library, and found through its pkg-config file.
set(GLINTRAVEN_LIBUSB_SOURCE_VERSION "2:1.0.26-1" CACHE STRING
    "Version of Debian's libusb-1.0 source package built for Windows")
set(GLINTRAVEN_LIBUSB_PREFIX ${CMAKE_BINARY_DIR}/libusb/prefix)

if(NOT EXISTS ${GLINTRAVEN_LIBUSB_PREFIX}/lib/pkgconfig/libusb-1.0.pc)
    message(STATUS "Building libusb ${GLINTRAVEN_LIBUSB_SOURCE_VERSION} for ${CMAKE_C_COMPILER}")
    execute_process(
        COMMAND ${CMAKE_CURRENT_LIST_DIR}/../scripts/build_libusb_windows.sh
                ${CMAKE_BINARY_DIR}/libusb ${GLINTRAVEN_LIBUSB_SOURCE_VERSION} ${CMAKE_C_COMPILER}
        RESULT_VARIABLE libusb_build_result)
    if(NOT libusb_build_result EQUAL 0)
        message(FATAL_ERROR "Building libusb for Windows failed (see ${CMAKE_BINARY_DIR}/libusb/*.log)")
    endif()
endif()

# Only the cross-built library may be found, never the build machine's.
list(APPEND CMAKE_FIND_ROOT_PATH ${GLINTRAVEN_LIBUSB_PREFIX})
set(ENV{PKG_CONFIG_LIBDIR} ${GLINTRAVEN_LIBUSB_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
