#include "output_pipe.h"

#if defined(__linux__)
#include <fcntl.h>
#include <sys/stat.h>

bool output_pipe_shrink(int fd, int bytes) {
    struct stat status {};
    if (fd < 0 || fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode)) {
        return false;
    }
    const int size = fcntl(fd, F_GETPIPE_SZ);
    if (size < 0 || size > bytes) {
        (void)fcntl(fd, F_SETPIPE_SZ, bytes);
    }
    return true;
}

int output_pipe_make_short(int fd, int bytes) {
    if (!output_pipe_shrink(fd, bytes)) {
        return -1;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        return -1;
    }
    return flags;
}

void output_pipe_restore(int fd, int flags) {
    if (flags >= 0) {
        (void)fcntl(fd, F_SETFL, flags);
    }
}
#else
bool output_pipe_shrink(int, int) {
    return false;
}

int output_pipe_make_short(int, int) {
    return -1;
}

void output_pipe_restore(int, int) {}
#endif
