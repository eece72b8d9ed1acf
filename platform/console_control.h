#pragma once
// Console control notification: Ctrl+C, Ctrl+Break, console close, log-off and
// shutdown reach the program as a call of one registered handler.
//
// On POSIX the events are the signals SIGINT (Ctrl+C; event 0), SIGHUP (terminal
// closed; event 2) and SIGTERM (shutdown or log-off; event 6). The handler runs in
// signal context, so it may only touch lock-free atomics. The signals are installed
// without SA_RESTART: a read blocked on standard input returns with EINTR, so an idle
// program still notices the request. SIGQUIT keeps its default.
// On Windows the handler is registered with SetConsoleCtrlHandler and runs on the
// console's own thread; after a close, log-off or shutdown event that thread is held
// until the process ends, since the system ends the process once the handler returns.

#ifndef _WIN32
#include <signal.h>
#endif

// Event codes passed to the handler, as the Windows console numbers them.
constexpr unsigned long console_event_ctrl_c = 0;
constexpr unsigned long console_event_ctrl_break = 1;
constexpr unsigned long console_event_close = 2;
constexpr unsigned long console_event_logoff = 5;
constexpr unsigned long console_event_shutdown = 6;

// Returns true when the event was handled (the process must not be ended for it).
using console_ctrl_handler_fn = bool (*)(unsigned long event);

// Registers `handler` for every console control event. Returns true on success.
// One handler at a time; a second call replaces the first.
bool add_console_ctrl_handler(console_ctrl_handler_fn handler);

// Holds the console control signals for the lifetime of the object and lets them in
// again, in the mask that was in force before, when it goes out of scope. Wrap every
// libusb call that can wait in one: a signal taken inside libusb's wait can fail the
// transfer, while a held one is taken the moment the call returns. No-op on Windows,
// where the handler runs on a thread of its own.
struct console_signals_held {
    console_signals_held();
    ~console_signals_held();
    console_signals_held(const console_signals_held &) = delete;
    console_signals_held &operator=(const console_signals_held &) = delete;

#ifndef _WIN32
    // The mask in force before: the one to wait in, so that the signals come in there.
    const sigset_t &mask_before() const {
        return previous_mask;
    }

  private:
    sigset_t previous_mask;
#endif
};
