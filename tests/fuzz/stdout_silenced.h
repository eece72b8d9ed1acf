#pragma once
// Sends standard output to /dev/null for the lifetime of the object, so that the
// messages of the code under fuzzing do not flood the log. Standard error is left
// alone: sanitizer reports go there.
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

struct stdout_silenced {
    stdout_silenced() {
        std::fflush(stdout);
        saved = dup(STDOUT_FILENO);
        int null_fd = open("/dev/null", O_WRONLY);
        if (null_fd >= 0) {
            dup2(null_fd, STDOUT_FILENO);
            close(null_fd);
        }
    }
    ~stdout_silenced() {
        std::fflush(stdout);
        if (saved >= 0) {
            dup2(saved, STDOUT_FILENO);
            close(saved);
        }
    }
    stdout_silenced(const stdout_silenced &) = delete;
    stdout_silenced &operator=(const stdout_silenced &) = delete;

  private:
    int saved = -1;
};
