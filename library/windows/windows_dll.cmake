# The Windows DLL (glintraven.dll, cross-built with mingw-w64): its exports are the
# header's functions (a .def file made from the header), the version in its resources,
# the runtime linked in as the programs have it, and the import libraries for MinGW
# (libglintraven.dll.a) and MSVC (glintraven.lib) made from the same .def with
# mingw-w64's dlltool. No static library is installed for Windows; the one built here is
# glintraven_play's, linked as on Linux.
include(${PROJECT_SOURCE_DIR}/cmake/glintraven_interface.cmake)
enable_language(RC)

glintraven_interface_functions(${CMAKE_CURRENT_SOURCE_DIR}/include/glintraven/glintraven.h
                               interface_functions)
list(JOIN interface_functions "\n    " exports)
set(GLINTRAVEN_DEF_FILE ${CMAKE_CURRENT_BINARY_DIR}/glintraven.def)
file(CONFIGURE OUTPUT ${GLINTRAVEN_DEF_FILE}
     CONTENT "LIBRARY glintraven.dll\nEXPORTS\n    ${exports}\n" @ONLY)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/windows/glintraven.rc.in
               ${CMAKE_CURRENT_BINARY_DIR}/glintraven.rc @ONLY)

target_sources(glintraven_shared PRIVATE ${GLINTRAVEN_DEF_FILE}
               ${CMAKE_CURRENT_BINARY_DIR}/glintraven.rc
               ${PROJECT_SOURCE_DIR}/platform/dll_main.cpp)
target_include_directories(glintraven_shared PRIVATE ${PROJECT_SOURCE_DIR}/platform)
# glintraven.dll, not libglintraven.dll; its users import from it without defining anything.
set_target_properties(glintraven_shared PROPERTIES PREFIX "" RUNTIME_OUTPUT_NAME glintraven)
target_compile_definitions(glintraven_shared INTERFACE GLINTRAVEN_SHARED)
target_link_options(glintraven_shared PRIVATE -static -Wl,--no-undefined)

if(NOT CMAKE_DLLTOOL)
    find_program(CMAKE_DLLTOOL ${GLINTRAVEN_MINGW_TRIPLET}-dlltool REQUIRED)
endif()
set(GLINTRAVEN_IMPORT_LIBRARIES ${CMAKE_CURRENT_BINARY_DIR}/import/libglintraven.dll.a
    ${CMAKE_CURRENT_BINARY_DIR}/import/glintraven.lib)
# Made in their folder under their own names, which dlltool writes into their symbols.
set(dlltool_commands)
foreach(import_library IN LISTS GLINTRAVEN_IMPORT_LIBRARIES)
    get_filename_component(import_name ${import_library} NAME)
    list(APPEND dlltool_commands COMMAND ${CMAKE_DLLTOOL} --machine i386:x86-64
         --input-def ${GLINTRAVEN_DEF_FILE} --dllname glintraven.dll --output-lib ${import_name})
endforeach()
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/import)
add_custom_command(OUTPUT ${GLINTRAVEN_IMPORT_LIBRARIES}
    ${dlltool_commands}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/import
    DEPENDS ${GLINTRAVEN_DEF_FILE} VERBATIM)
add_custom_target(glintraven_import_libraries ALL DEPENDS ${GLINTRAVEN_IMPORT_LIBRARIES})
set(GLINTRAVEN_IMPORT_LIBRARIES ${GLINTRAVEN_IMPORT_LIBRARIES} PARENT_SCOPE)
