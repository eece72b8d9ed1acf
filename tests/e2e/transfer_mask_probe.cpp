// Preloaded into a program under test: notes, for each bulk transfer on the command
// channel's endpoints, whether SIGINT was held while it ran, and at exit writes
// "command transfers N, with SIGINT held M" to the file named by
// GLINTRAVEN_TRANSFER_MASK_REPORT. It passes every call on to libusb unchanged.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <libusb.h>
#include <pthread.h>

namespace {
std::atomic<int> command_transfers{0};
std::atomic<int> held_transfers{0};

using bulk_transfer_fn = int (*)(libusb_device_handle *, unsigned char, unsigned char *, int, int *,
                                 unsigned int);

bool sigint_held() {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, SIGINT) == 1;
}

__attribute__((destructor)) void write_report() {
    const char *path = std::getenv("GLINTRAVEN_TRANSFER_MASK_REPORT");
    if (path == nullptr) {
        return;
    }
    if (FILE *file = std::fopen(path, "w")) {
        std::fprintf(file, "command transfers %d, with SIGINT held %d\n", command_transfers.load(),
                     held_transfers.load());
        std::fclose(file);
    }
}
} // namespace

extern "C" int libusb_bulk_transfer(libusb_device_handle *handle, unsigned char endpoint,
                                    unsigned char *data, int length, int *transferred,
                                    unsigned int timeout) {
    static auto real = reinterpret_cast<bulk_transfer_fn>(dlsym(RTLD_NEXT, "libusb_bulk_transfer"));
    if (endpoint == 0x01 || endpoint == 0x81) {
        ++command_transfers;
        held_transfers += sigint_held() ? 1 : 0;
    }
    return real(handle, endpoint, data, length, transferred, timeout);
}
