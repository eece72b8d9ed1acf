# Cross toolchain for the 64-bit Windows console programs: Debian's mingw-w64 compilers
# with the POSIX thread model. The runtime is linked statically (libstdc++, libgcc,
# winpthread); libusb is the DLL that goes beside the programs (cmake/libusb_windows.cmake).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(GLINTRAVEN_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${GLINTRAVEN_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${GLINTRAVEN_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${GLINTRAVEN_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${GLINTRAVEN_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Lets CTest and custom commands run the programs here.
find_program(GLINTRAVEN_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(GLINTRAVEN_WINE64 NAMES wine64 wine)
if(GLINTRAVEN_WINE64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${GLINTRAVEN_WINE64})
endif()
