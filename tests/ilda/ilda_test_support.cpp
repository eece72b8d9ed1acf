#include "ilda_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {
void put_u16(std::string *bytes, uint16_t value) {
    bytes->push_back(static_cast<char>(value >> 8));
    bytes->push_back(static_cast<char>(value & 0xFF));
}

void put_i16(std::string *bytes, int16_t value) {
    put_u16(bytes, static_cast<uint16_t>(value));
}

std::string read_whole(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
} // namespace

std::string ilda_header(uint8_t format, uint16_t records) {
    std::string bytes = "ILDA";
    bytes.append(3, '\0');
    bytes.push_back(static_cast<char>(format));
    bytes.append("fixture ");
    bytes.append("glintrvn");
    put_u16(&bytes, records);
    put_u16(&bytes, 0); // frame number
    put_u16(&bytes, 1); // total frames
    bytes.push_back('\0');
    bytes.push_back('\0');
    return bytes;
}

std::string ilda_frame(uint8_t format, const std::vector<fixture_point> &points) {
    std::string bytes = ilda_header(format, static_cast<uint16_t>(points.size()));
    bool three_d = format == 0 || format == 4;
    bool indexed = format == 0 || format == 1;
    for (const fixture_point &point : points) {
        put_i16(&bytes, point.x);
        put_i16(&bytes, point.y);
        if (three_d) {
            put_i16(&bytes, point.z);
        }
        bytes.push_back(static_cast<char>(point.status));
        if (indexed) {
            bytes.push_back(static_cast<char>(point.index));
        } else {
            bytes.push_back(static_cast<char>(point.blue));
            bytes.push_back(static_cast<char>(point.green));
            bytes.push_back(static_cast<char>(point.red));
        }
    }
    return bytes;
}

std::string ilda_palette(const std::vector<std::vector<uint8_t>> &colours) {
    std::string bytes = ilda_header(2, static_cast<uint16_t>(colours.size()));
    for (const auto &colour : colours) {
        bytes.append(colour.begin(), colour.end());
    }
    return bytes;
}

std::string ilda_end() {
    return ilda_header(0, 0);
}

scratch_folder::scratch_folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ilda_test_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "cannot make a scratch folder";
    }
    path = pattern;
}

scratch_folder::~scratch_folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::string scratch_folder::write(const std::string &name, const std::string &bytes) const {
    std::string file = path + "/" + name;
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
}

program_run run_program(std::vector<std::string> words, const char *out_path) {
    scratch_folder outputs;
    std::string own_out_path = outputs.path + "/out";
    std::string err_path = outputs.path + "/err";

    std::vector<char *> argv;
    for (std::string &word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path ? out_path : own_out_path.c_str(),
                                     O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT, 0600);
    pid_t child;
    int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << argv[0];
        return {-1, "", ""};
    }
    int wait_status = 0;
    waitpid(child, &wait_status, 0);
    int status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    return {status, out_path ? "" : read_whole(own_out_path), read_whole(err_path)};
}

program_run run_ilda(const std::vector<std::string> &arguments, const char *out_path) {
    std::vector<std::string> argv = {GLINTRAVEN_ILDA_PROGRAM};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_program(argv, out_path);
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}
