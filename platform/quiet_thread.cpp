#include "quiet_thread.h"

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

namespace glintraven_library {

std::thread start_quiet_thread(std::function<void()> body) {
#ifdef _WIN32
    return std::thread(std::move(body));
#else
    // A new thread inherits its creator's mask: block everything just for the creation.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    // The faults a thread causes itself stay deliverable: blocked, they would kill the
    // process without a word instead of reaching a crash handler (a sanitizer's included).
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) {
        sigdelset(&all, fault);
    }
    pthread_sigmask(SIG_SETMASK, &all, &before);
    std::thread thread;
    try {
        thread = std::thread(std::move(body));
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        throw;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return thread;
#endif
}

} // namespace glintraven_library
