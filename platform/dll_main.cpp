// The entry point of the library's Windows DLL (linked into the DLL alone): the process
// exit's detach (process_exit.h).
#include "process_exit.h"

#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        glintraven_library::note_dll_attach();
    } else if (reason == DLL_PROCESS_DETACH) {
        glintraven_library::run_dll_detach();
    }
    return TRUE;
}
