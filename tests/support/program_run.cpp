#include "program_run.h"

#include "child_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

scratch_folder::scratch_folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "program_test_XXXXXX").string();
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

namespace {
program_run run_to_end(const std::vector<std::string> &argv,
                       const glintraven_virtual::spawn_options &options) {
    glintraven_virtual::child_process child(argv, options);
    glintraven_virtual::exit_status status = child.wait(std::chrono::seconds(60));
    EXPECT_FALSE(status.timed_out) << argv[0] << " still ran after 60 s";
    return {status.shell_status(), child.stdout_text(), child.stderr_text()};
}
} // namespace

program_run run_program(std::vector<std::string> argv, const char *out_path) {
    if (out_path != nullptr) {
        // The shell sets up the redirection, then becomes the program.
        argv.insert(argv.begin(),
                    {"/bin/sh", "-c", std::string("exec \"$0\" \"$@\" >") + out_path});
    }
    return run_to_end(argv, {});
}

program_run run_program_reading(const std::vector<std::string> &argv,
                                const std::string &input_path) {
    glintraven_virtual::spawn_options options;
    options.input = glintraven_virtual::stdin_source::file;
    options.stdin_path = input_path;
    return run_to_end(argv, options);
}

std::string quoted(const std::string &word) {
    return "'" + word + "'";
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::string read_file_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
