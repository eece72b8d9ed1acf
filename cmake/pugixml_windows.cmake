# pugixml for the Windows build. Debian does not package it for mingw-w64, so its own
# source package (fetched once per build folder with apt-get source; the suite needs a
# deb-src entry, which scripts/install_deps.sh adds) is compiled here as a static
# library from its one source file, with the same version as the Linux build's.
set(GLINTRAVEN_PUGIXML_SOURCE_VERSION "1.13-0.2" CACHE STRING
    "Version of Debian's pugixml source package built for Windows")
set(pugixml_work ${CMAKE_BINARY_DIR}/pugixml)
file(GLOB pugixml_source ${pugixml_work}/source/pugixml-*/src/pugixml.cpp)

if(NOT pugixml_source)
    message(STATUS "Fetching pugixml ${GLINTRAVEN_PUGIXML_SOURCE_VERSION} source for ${CMAKE_CXX_COMPILER}")
    file(REMOVE_RECURSE ${pugixml_work}/source)
    file(MAKE_DIRECTORY ${pugixml_work}/source)
    execute_process(
        COMMAND apt-get source -q pugixml=${GLINTRAVEN_PUGIXML_SOURCE_VERSION}
        WORKING_DIRECTORY ${pugixml_work}/source
        OUTPUT_FILE ${pugixml_work}/fetch.log ERROR_FILE ${pugixml_work}/fetch.log
        RESULT_VARIABLE pugixml_fetch_result)
    file(GLOB pugixml_source ${pugixml_work}/source/pugixml-*/src/pugixml.cpp)
    if(NOT pugixml_fetch_result EQUAL 0 OR NOT pugixml_source)
        message(FATAL_ERROR "Fetching pugixml's source failed (see ${pugixml_work}/fetch.log); "
                            "is there a deb-src entry for this suite?")
    endif()
endif()

get_filename_component(pugixml_source_dir ${pugixml_source} DIRECTORY)
add_library(glintraven_pugixml STATIC ${pugixml_source})
target_include_directories(glintraven_pugixml SYSTEM PUBLIC ${pugixml_source_dir})
# Its source as Debian ships it: the project's stricter warnings are not its own.
target_compile_options(glintraven_pugixml PRIVATE -w)
add_library(pugixml::pugixml ALIAS glintraven_pugixml)
