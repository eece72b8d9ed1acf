#include "output_pipe.h"

#if defined(__linux__)
#include <fcntl.h>
#include <sys/stat.h>

int output_pipe_make_short(int fd, int bytes) {
    struct stat status {};
    if (fd < 0 || fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode)) {
        return -1;
    }
    (void)fcntl(fd, F_SETPIPE_SZ, bytes);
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
int output_pipe_make_short(int, int) {
    return -1;
}

void output_pipe_restore(int, int) {}
#endif
