// glintraven_stdin_circlemaker: writes the endless circle command stream on standard
// output, to be piped into glintraven_stdin. It ends when its reader has gone: by
// SIGPIPE where the platform has it (left at its default), by the write error elsewhere.
#include "circle_generator.h"

#include <cstdio>

int main() {
    write_circle_stream(stdout);
    return 1;
}
