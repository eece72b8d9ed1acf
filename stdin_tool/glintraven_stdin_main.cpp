// glintraven_stdin: plays the command stream read on standard input on a GlintRaven.
#include "device_lifecycle.h"
#include "device_selection.h"
#include "frontend_state.h"
#include "getopt_portable.h"
#include "glintraven_lib.h"

#include "console_control.h"
#include "stream_access.h"

#include <cstdio>
#include <libusb.h>
#include <string_view>

namespace {
constexpr int libusb_log_level_info = 3;
char stdin_buffer[size_t{1} << 16];

// Whether a word of the arguments begins with two dashes and is not the "--" that ends
// the options.
bool has_long_option_word(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        std::string_view word = argv[i];
        if (word.starts_with("--") && word != "--") {
            return true;
        }
    }
    return false;
}

void set_libusb_log_level() {
#if defined(LIBUSB_API_VERSION) && LIBUSB_API_VERSION >= 0x01000106
    libusb_set_option(nullptr, LIBUSB_OPTION_LOG_LEVEL, libusb_log_level_info);
#else
    libusb_set_debug(nullptr, libusb_log_level_info);
#endif
}
} // namespace

int main(int argc, char **argv) {
    // Progress lines show up as they happen, also when standard output is a pipe.
    stream_write_by_line(stdout);
    // The stream comes in reads of 64 KiB instead of the default 4 KiB: fewer system calls.
    // The buffer is given, since a runtime may ignore the size without one (glibc does).
    std::setvbuf(stdin, stdin_buffer, _IOFBF, sizeof stdin_buffer);

    int help_count = 0;
    int list_count = 0;
    int serial_count = 0;
    const char *serial = nullptr;

    opterr_portable = 1;
    int option;
    while ((option = getopt_portable(argc, argv, "hls:")) != -1) {
        switch (option) {
        case 'h':
            ++help_count;
            break;
        case 'l':
            ++list_count;
            break;
        case 's':
            ++serial_count;
            serial = optarg_portable;
            break;
        default:
            print_help(argv[0], stderr);
            return 1;
        }
    }
    // There are no long options and no operands: a word such as --help, or one left after
    // the options, is a mistake, refused before any device is touched.
    if (has_long_option_word(argc, argv) || optind_portable < argc) {
        print_help(argv[0], stderr);
        return 1;
    }
    if (list_count > 0 && serial_count > 0) {
        std::fprintf(stderr, "Cannot specify both -s and -l flags.\n");
        print_help(argv[0], stderr);
        return 1;
    }
    if (help_count > 1 || list_count > 1 || serial_count > 1) {
        std::fprintf(stderr, "Cannot specify flags more than once.\n");
        print_help(argv[0], stderr);
        return 1;
    }
    if (help_count > 0) {
        print_help(argv[0], stdout);
        return 0;
    }

    // A stop request must not fail a command exchange halfway: it is taken between them.
    glintraven_hold_console_signals(true);
    int status = libusb_init(nullptr);
    if (status < 0) {
        std::fprintf(stderr, "Error initializing libusb: %d\n", status);
        return 1;
    }
    set_libusb_log_level();

    if (list_count > 0) {
        status = print_glintravens() ? 0 : 1;
    } else if (!open_glintraven(serial)) {
        std::fprintf(stderr, "Error finding/opening GlintRaven\n");
        status = 1;
    } else {
        status = run_device_lifecycle();
    }

    {
        console_signals_held held;
        if (gr_devh != nullptr) {
            libusb_close(gr_devh);
        }
        libusb_exit(nullptr);
    }
    return status;
}
