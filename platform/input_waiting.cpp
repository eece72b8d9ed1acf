#include "input_waiting.h"

#include "console_control.h"

#include <climits>
#include <cstdio>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

void standard_streams_binary() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}

long read_standard_input(char *buffer, size_t size) {
    unsigned int count = size > INT_MAX ? INT_MAX : static_cast<unsigned int>(size);
    int got = _read(0, buffer, count);
    return got < 0 ? -1 : static_cast<long>(got);
}

bool standard_input_waiting() {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    switch (GetFileType(input)) {
    case FILE_TYPE_PIPE: {
        DWORD available = 0;
        if (!PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr)) {
            // A writer that has gone away leaves the end of input to read.
            return GetLastError() == ERROR_BROKEN_PIPE;
        }
        return available > 0;
    }
    case FILE_TYPE_DISK:
        return true; // a file never makes a read wait
    default:
        return false; // a console: its next line is the user's to type
    }
}

bool wait_for_standard_input(const std::atomic<bool> &stop) {
    return !stop.load();
}

#else
#include <cerrno>
#include <poll.h>
#include <sys/select.h>
#include <unistd.h>

void standard_streams_binary() {}

long read_standard_input(char *buffer, size_t size) {
    if (size > SSIZE_MAX) {
        size = SSIZE_MAX;
    }
    for (;;) {
        ssize_t got = read(STDIN_FILENO, buffer, size);
        if (got >= 0) {
            return static_cast<long>(got);
        }
        if (errno != EINTR) {
            return -1;
        }
    }
}

bool standard_input_waiting() {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    int ready;
    do {
        ready = poll(&input, 1, 0);
    } while (ready < 0 && errno == EINTR);
    // POLLHUP and POLLERR also mean that a read returns at once.
    return ready > 0;
}

bool wait_for_standard_input(const std::atomic<bool> &stop) {
    console_signals_held held;
    for (;;) {
        if (stop.load()) {
            return false;
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(STDIN_FILENO, &readable);
        // The signals held come in only here, at once if one is pending.
        int ready =
            pselect(STDIN_FILENO + 1, &readable, nullptr, nullptr, nullptr, &held.mask_before());
        if (ready >= 0 || errno != EINTR) {
            return true; // the read says what there is, an error included
        }
    }
}
#endif
