# The C interface's functions, read from the header by one rule: each declaration that
# GLINTRAVEN_API marks (the header puts the name on that line). The Windows DLL's export
# list is made from it, so a function added to the header is exported without a second
# list; the wine tests compare the DLL's export table with the header as the compiler
# reads it.
function(glintraven_interface_functions header out_var)
    file(READ ${header} text)
    string(REGEX MATCHALL "GLINTRAVEN_API [^;(\n]*[ *]glintraven_[a-z0-9_]+\\(" declarations
           "${text}")
    set(names)
    foreach(declaration IN LISTS declarations)
        string(REGEX REPLACE "^.*[ *](glintraven_[a-z0-9_]+)\\($" "\\1" name "${declaration}")
        list(APPEND names ${name})
    endforeach()
    if(NOT names)
        message(FATAL_ERROR "${header} declares no GLINTRAVEN_API function")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
    set(${out_var} ${names} PARENT_SCOPE)
endfunction()
