#include "process_exit.h"

#include <atomic>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

namespace glintraven_library {
namespace {

std::atomic<bool> in_dll{false};
std::atomic<void (*)()> detach_handler{nullptr};

// Long enough for a command to leave on the bus, short enough for an exit.
constexpr unsigned detach_grace_ms = 50;

} // namespace

void at_process_exit(void (*normal_exit)(), void (*dll_detach)()) {
    if (in_dll.load()) {
        // The DLL's own atexit list runs in the detach too, where a close would wait for
        // threads that are gone: there the detach handler alone.
        detach_handler.store(dll_detach);
        return;
    }
    std::atexit(normal_exit);
}

void note_dll_attach() {
    in_dll.store(true);
}

void run_dll_detach() {
    void (*handler)() = detach_handler.exchange(nullptr);
    if (handler == nullptr) {
        return;
    }
    handler();
#ifdef _WIN32
    Sleep(detach_grace_ms);
#else
    (void)detach_grace_ms;
#endif
}

} // namespace glintraven_library
