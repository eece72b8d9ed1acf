#include "testbed_folders.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace glintraven_virtual {

namespace {
constexpr const char *mark_name = ".glintraven-virtual-owner";
constexpr const char *testbed_prefix = "umockdev.";

// The start time of process `pid` (clock ticks since boot, field 22 of its stat), or ""
// when it does not run. With the pid it names one process, even after a pid is reused.
std::string start_time_of(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name (field 2) may hold spaces and parentheses: count after its end.
    size_t name_end = text.rfind(')');
    if (name_end == std::string::npos) {
        return "";
    }
    std::istringstream fields(text.substr(name_end + 1));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
        if (i == 22) {
            return field;
        }
    }
    return "";
}

// The pid namespace of this process: a pid means something only within its own.
std::string pid_namespace() {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/ns/pid", error).string();
}

bool owned_by_me(const std::filesystem::path &path, bool directory) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || info.st_uid != getuid()) {
        return false;
    }
    return directory ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode);
}
} // namespace

void mark_testbed_folder(const std::string &root) {
    std::ofstream mark(std::filesystem::path(root) / mark_name);
    mark << getpid() << " " << start_time_of(getpid()) << " " << pid_namespace() << "\n";
}

void remove_stale_testbed_folders(const std::string &temp_dir) {
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(temp_dir, error)) {
        const std::filesystem::path &folder = entry.path();
        std::filesystem::path mark = folder / mark_name;
        if (!folder.filename().string().starts_with(testbed_prefix) || !owned_by_me(folder, true) ||
            !owned_by_me(mark, false)) {
            continue;
        }
        std::ifstream text(mark);
        pid_t pid = 0;
        std::string started, space;
        if (!(text >> pid >> started >> space) || pid <= 0 || space != pid_namespace()) {
            continue; // being written, or not for this process to judge
        }
        if (start_time_of(pid) == started) {
            continue; // its owner still runs
        }
        std::filesystem::remove_all(folder, error);
    }
}

} // namespace glintraven_virtual
