#pragma once
// glintraven_play's command line: its option table, help and messages. Kept apart from the
// library's header, whose options struct shares its name with the option table's namespace.
#include <cstdint>
#include <string>
#include <vector>

struct play_command_line {
    std::vector<std::string> serials; // none: the first GlintRaven; several: a group
    uint32_t latency_ms = 20;
    bool reconnect = true;
    std::string profile; // empty: none
};

// Parses argv. Returns -1 to go on, 0 when the help was printed (on standard output), or
// the exit status of a usage error (its message and the help on standard error).
int parse_play_options(int argc, char **argv, play_command_line *out);
