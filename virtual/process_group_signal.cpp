#include "process_group_signal.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace glintraven_virtual {
namespace {

struct process_entry {
    pid_t parent = 0;
    pid_t group = 0;
};

// The parent and group of `pid` from /proc/PID/stat; false when it has gone. The name
// field is in parentheses and may hold anything, so the fields are read after its last
// closing parenthesis.
bool read_entry(pid_t pid, process_entry *entry) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(file, text)) {
        return false;
    }
    size_t name_end = text.rfind(')');
    if (name_end == std::string::npos) {
        return false;
    }
    char state = 0;
    long parent = 0;
    long group = 0;
    if (std::sscanf(text.c_str() + name_end + 1, " %c %ld %ld", &state, &parent, &group) != 3) {
        return false;
    }
    entry->parent = static_cast<pid_t>(parent);
    entry->group = static_cast<pid_t>(group);
    return true;
}

std::unordered_map<pid_t, process_entry> all_processes() {
    std::unordered_map<pid_t, process_entry> processes;
    DIR *proc = opendir("/proc");
    if (proc == nullptr) {
        return processes;
    }
    while (dirent *item = readdir(proc)) {
        char *end = nullptr;
        long pid = std::strtol(item->d_name, &end, 10);
        process_entry entry;
        if (pid > 0 && *end == '\0' && read_entry(static_cast<pid_t>(pid), &entry)) {
            processes.emplace(static_cast<pid_t>(pid), entry);
        }
    }
    closedir(proc);
    return processes;
}

} // namespace

int signal_descendants_in_group(int signal_number) {
    const pid_t self = getpid();
    const pid_t group = getpgrp();
    std::unordered_map<pid_t, process_entry> processes = all_processes();
    int sent = 0;
    for (const auto &[pid, entry] : processes) {
        if (pid == self || entry.group != group) {
            continue;
        }
        // Up the parents to this process, or to a process outside the table (gone, or
        // the top of the tree).
        pid_t at = entry.parent;
        for (size_t steps = 0; at != self && steps < processes.size(); ++steps) {
            auto parent = processes.find(at);
            if (parent == processes.end()) {
                break;
            }
            at = parent->second.parent;
        }
        if (at == self && kill(pid, signal_number) == 0) {
            ++sent;
        }
    }
    return sent;
}

} // namespace glintraven_virtual
