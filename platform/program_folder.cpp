#include "program_folder.h"

#ifdef _WIN32
#include <windows.h>

#include <vector>

std::string program_folder() {
    // The path in the ANSI code page, as fopen takes it; grown until it fits.
    std::vector<char> path(MAX_PATH);
    for (;;) {
        DWORD length = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return {};
        }
        if (length < path.size()) {
            std::string text(path.data(), length);
            size_t slash = text.find_last_of("\\/");
            return slash == std::string::npos ? std::string{} : text.substr(0, slash);
        }
        if (path.size() > 32768) {
            return {};
        }
        path.resize(path.size() * 2);
    }
}

#else
#include <climits>
#include <unistd.h>
#include <vector>

std::string program_folder() {
    std::vector<char> path(PATH_MAX);
    ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length <= 0 || static_cast<size_t>(length) >= path.size()) {
        return {};
    }
    std::string text(path.data(), static_cast<size_t>(length));
    size_t slash = text.rfind('/');
    return slash == std::string::npos ? std::string{} : text.substr(0, slash);
}
#endif
