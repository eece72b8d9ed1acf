#pragma once
// What the library does with sessions left open when the process ends. A normal exit
// (atexit) still has every thread and closes them as glintraven_close does. Windows' DLL
// is told only in its detach, under the loader lock and after the process's other threads
// (the sessions' and libusb's) are gone: nothing may be waited for there, so the handler
// given for it only starts what turns the devices dark, and the detaching thread then
// gives that a short, bounded time to leave before the handles close. Of the library
// alone, in its namespace.
namespace glintraven_library {

void at_process_exit(void (*normal_exit)(), void (*dll_detach)());

// Called by the DLL's entry point only.
void note_dll_attach();
void run_dll_detach();

} // namespace glintraven_library
