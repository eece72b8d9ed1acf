// An outside program on glintraven_lib: opens the first GlintRaven, claims its command
// interface and reads the firmware major version, with libusb logging at debug level.
// The log callback runs inside the exchange's transfers on this thread, so it sees the
// signal mask the library holds there. With the argument "hold" the program first asks
// the library to hold the console signals.
// Prints "log calls in the exchange: N", "SIGINT held in the exchange: yes|no|partly",
// "SIGINT held after it: yes|no" and "firmware N"; exit status 1 when the device could not
// be reached.
#include "glintraven_lib.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <pthread.h>

namespace {
pthread_t main_thread;
bool in_exchange = false;
int calls = 0;
int calls_with_sigint_held = 0;

bool sigint_held() {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, SIGINT) == 1;
}

void on_log(libusb_context *, enum libusb_log_level, const char *) {
    if (in_exchange && pthread_equal(pthread_self(), main_thread)) {
        ++calls;
        calls_with_sigint_held += sigint_held() ? 1 : 0;
    }
}
} // namespace

int main(int argc, char **argv) {
    main_thread = pthread_self();
    if (argc > 1 && std::strcmp(argv[1], "hold") == 0) {
        glintraven_hold_console_signals(true);
    }
    if (libusb_init(nullptr) < 0) {
        return 1;
    }
    libusb_set_log_cb(nullptr, on_log, LIBUSB_LOG_CB_CONTEXT);
    libusb_set_option(nullptr, LIBUSB_OPTION_LOG_LEVEL, LIBUSB_LOG_LEVEL_DEBUG);
    libusb_device_handle *handle =
        libusb_open_device_with_vid_pid(nullptr, glintraven_vendor_id, glintraven_product_id);
    int status = 1;
    if (handle != nullptr && libusb_claim_interface(handle, glintraven_control_interface) == 0) {
        uint32_t major = 0;
        in_exchange = true;
        int result = get_fw_major_version(handle, &major);
        in_exchange = false;
        const char *held = calls_with_sigint_held == 0       ? "no"
                           : calls_with_sigint_held == calls ? "yes"
                                                             : "partly";
        std::printf("log calls in the exchange: %d\n", calls);
        std::printf("SIGINT held in the exchange: %s\n", held);
        std::printf("SIGINT held after it: %s\n", sigint_held() ? "yes" : "no");
        if (result == 0) {
            std::printf("firmware %u\n", major);
            status = 0;
        }
        libusb_release_interface(handle, glintraven_control_interface);
    }
    if (handle != nullptr) {
        libusb_close(handle);
    }
    libusb_exit(nullptr);
    return status;
}
