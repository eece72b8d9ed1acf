#include "console_control.h"

#include <atomic>

namespace {
std::atomic<console_ctrl_handler_fn> registered_handler{nullptr};
static_assert(std::atomic<console_ctrl_handler_fn>::is_always_lock_free);
} // namespace

#ifdef _WIN32
#include <windows.h>

namespace {
BOOL WINAPI console_event_trampoline(DWORD event) {
    console_ctrl_handler_fn handler = registered_handler.load();
    if (handler == nullptr || !handler(event)) {
        return FALSE;
    }
    // Windows ends the process as soon as the handler returns from a close, log-off or
    // shutdown event, handled or not. Holding this thread here leaves the main thread the
    // time the system grants to shut down in order; the process ends when main returns.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        Sleep(INFINITE);
    }
    return TRUE;
}
} // namespace

bool add_console_ctrl_handler(console_ctrl_handler_fn handler) {
    registered_handler.store(handler);
    return SetConsoleCtrlHandler(console_event_trampoline, TRUE) != 0;
}

console_signals_held::console_signals_held() {}
console_signals_held::~console_signals_held() {}

#else
#include <pthread.h>

namespace {
constexpr int console_signals[] = {SIGINT, SIGHUP, SIGTERM};

unsigned long console_event_for(int signal_number) {
    switch (signal_number) {
    case SIGINT:
        return console_event_ctrl_c;
    case SIGHUP:
        return console_event_close;
    default:
        return console_event_shutdown;
    }
}

void console_signal_trampoline(int signal_number) {
    console_ctrl_handler_fn handler = registered_handler.load();
    if (handler != nullptr) {
        handler(console_event_for(signal_number));
    }
}

sigset_t console_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : console_signals) {
        sigaddset(&set, signal_number);
    }
    return set;
}
} // namespace

bool add_console_ctrl_handler(console_ctrl_handler_fn handler) {
    registered_handler.store(handler);
    struct sigaction action = {};
    action.sa_handler = console_signal_trampoline;
    action.sa_mask = console_signal_set();
    action.sa_flags = 0; // no SA_RESTART: a blocked read must return
    bool ok = true;
    for (int signal_number : console_signals) {
        if (sigaction(signal_number, &action, nullptr) != 0) {
            ok = false;
        }
    }
    return ok;
}

console_signals_held::console_signals_held() {
    sigset_t set = console_signal_set();
    pthread_sigmask(SIG_BLOCK, &set, &previous_mask);
}

console_signals_held::~console_signals_held() {
    pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
}
#endif
