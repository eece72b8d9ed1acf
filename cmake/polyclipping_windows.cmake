# Clipper (polyclipping) for the Windows build. Debian does not package it for mingw-w64,
# so its own source package (fetched once per build folder with apt-get source; the
# suite needs a deb-src entry, which scripts/install_deps.sh adds) is compiled here as a
# static library from its one source file, with the same version as the Linux build's.
set(GLINTRAVEN_POLYCLIPPING_SOURCE_VERSION "6.4.2-7" CACHE STRING
    "Version of Debian's libpolyclipping source package built for Windows")
set(polyclipping_work ${CMAKE_BINARY_DIR}/polyclipping)
file(GLOB polyclipping_source ${polyclipping_work}/source/libpolyclipping-*/cpp/clipper.cpp)

if(NOT polyclipping_source)
    message(STATUS "Fetching libpolyclipping ${GLINTRAVEN_POLYCLIPPING_SOURCE_VERSION} source "
                   "for ${CMAKE_CXX_COMPILER}")
    file(REMOVE_RECURSE ${polyclipping_work}/source)
    file(MAKE_DIRECTORY ${polyclipping_work}/source)
    execute_process(
        COMMAND apt-get source -q libpolyclipping=${GLINTRAVEN_POLYCLIPPING_SOURCE_VERSION}
        WORKING_DIRECTORY ${polyclipping_work}/source
        OUTPUT_FILE ${polyclipping_work}/fetch.log ERROR_FILE ${polyclipping_work}/fetch.log
        RESULT_VARIABLE polyclipping_fetch_result)
    file(GLOB polyclipping_source ${polyclipping_work}/source/libpolyclipping-*/cpp/clipper.cpp)
    if(NOT polyclipping_fetch_result EQUAL 0 OR NOT polyclipping_source)
        message(FATAL_ERROR "Fetching libpolyclipping's source failed (see "
                            "${polyclipping_work}/fetch.log); is there a deb-src entry for this "
                            "suite?")
    endif()
endif()

get_filename_component(polyclipping_source_dir ${polyclipping_source} DIRECTORY)
add_library(glintraven_polyclipping STATIC ${polyclipping_source})
# The header is included as <clipper.hpp>, as from Debian's include folder.
target_include_directories(glintraven_polyclipping SYSTEM PUBLIC ${polyclipping_source_dir})
# Debian's source as it is: its own warnings are not ours to fix.
target_compile_options(glintraven_polyclipping PRIVATE -w)
