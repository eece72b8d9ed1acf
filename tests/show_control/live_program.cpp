#include "live_program.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace {
std::string read_whole(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

template <typename Check> bool wait_until(Check check, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!check()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

int status_of(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
} // namespace

live_program::live_program(const std::vector<std::string> &argv) {
    char folder[] = "/tmp/glintraven_show_XXXXXX";
    folder_ = mkdtemp(folder);
    int pipe_fds[2];
    // Close-on-exec: no later child (a desk's daemon) keeps the input open past its end.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        std::abort();
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, (folder_ + "/out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (folder_ + "/err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
    std::vector<char *> words;
    std::vector<std::string> copy = argv;
    for (std::string &word : copy) {
        words.push_back(word.data());
    }
    words.push_back(nullptr);
    if (posix_spawn(&child_, words[0], &actions, nullptr, words.data(), environ) != 0) {
        child_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[0]);
    input_ = pipe_fds[1];
    signal(SIGPIPE, SIG_IGN);
}

live_program::~live_program() {
    close_input();
    if (child_ > 0) {
        kill(child_, SIGKILL);
        waitpid(child_, nullptr, 0);
    }
    std::filesystem::remove_all(folder_);
}

void live_program::write_input(const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = write(input_, text.data() + done, text.size() - done);
        if (wrote <= 0) {
            return;
        }
        done += static_cast<size_t>(wrote);
    }
}

void live_program::close_input() {
    if (input_ >= 0) {
        close(input_);
        input_ = -1;
    }
}

int live_program::wait_end() {
    int status = 0;
    pid_t ended = 0;
    if (!wait_until([&] { return (ended = waitpid(child_, &status, WNOHANG)) != 0; }, 20) ||
        ended != child_) {
        return -1;
    }
    child_ = -1;
    return status_of(status);
}

std::string live_program::output() const {
    return read_whole(folder_ + "/out");
}

std::string live_program::messages() const {
    return read_whole(folder_ + "/err");
}

bool live_program::wait_output_size(size_t count) const {
    return wait_until([&] { return output().size() >= count; }, 10);
}

bool live_program::wait_messages(const std::string &text) const {
    return wait_until([&] { return messages().find(text) != std::string::npos; }, 10);
}

bool live_program::wait_samples(size_t count) const {
    return wait_until([&] { return sample_lines(output()).size() >= count; }, 10);
}

std::string live_program::report(int count) const {
    kill(child_, SIGUSR1);
    const auto copies = [&] {
        // Each report ends with its effective profile.
        const std::string text = messages();
        int found = 0;
        for (size_t at = text.find("effective profile"); at != std::string::npos;
             at = text.find("effective profile", at + 1)) {
            ++found;
        }
        return found;
    };
    // The profile follows its heading: wait for the whole report, up to its last key.
    if (!wait_until(
            [&] {
                const std::string text = messages();
                return copies() >= count && !text.empty() && text.back() == '\n';
            },
            10)) {
        return "";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string text = messages();
    const size_t last = text.rfind("OSC: ");
    return last == std::string::npos ? "" : text.substr(last);
}

bool wait_udp_port_taken(const char *address, unsigned port) {
    return wait_until(
        [&] {
            const int fd = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in in{};
            in.sin_family = AF_INET;
            in.sin_port = htons(static_cast<uint16_t>(port));
            inet_pton(AF_INET, address, &in.sin_addr);
            const bool taken =
                bind(fd, reinterpret_cast<sockaddr *>(&in), sizeof in) != 0 && errno == EADDRINUSE;
            close(fd);
            return taken;
        },
        20);
}

int run_quietly(const std::vector<std::string> &argv, std::string *messages) {
    char path[] = "/tmp/glintraven_run_XXXXXX";
    const int fd = mkstemp(path);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fd, 1);
    posix_spawn_file_actions_adddup2(&actions, fd, 2);
    std::vector<std::string> copy = argv;
    std::vector<char *> words;
    for (std::string &word : copy) {
        words.push_back(word.data());
    }
    words.push_back(nullptr);
    pid_t child = -1;
    int status = -1;
    if (posix_spawnp(&child, words[0], &actions, nullptr, words.data(), environ) == 0) {
        waitpid(child, &status, 0);
        status = status_of(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(fd);
    if (messages != nullptr) {
        *messages = read_whole(path);
    }
    unlink(path);
    return status;
}

std::vector<std::string> sample_lines(const std::string &stream) {
    std::vector<std::string> lines;
    std::istringstream in(stream);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("s=", 0) == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

bool sample_line_lit(const std::string &line) {
    // s=x,y,a,b,c,d: lit when any of the last four is not 0.
    unsigned values[6] = {};
    if (std::sscanf(line.c_str(), "s=%u,%u,%u,%u,%u,%u", &values[0], &values[1], &values[2],
                    &values[3], &values[4], &values[5]) != 6) {
        return true; // not a sample line the test understands: count it as light
    }
    return (values[2] | values[3] | values[4] | values[5]) != 0;
}

std::string dmx_circle(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        const double angle = 2 * M_PI * i / count;
        char line[64];
        std::snprintf(line, sizeof line, "s=%d,%d,%d,%d,1,1\n",
                      static_cast<int>(2047 + 1200 * std::cos(angle)),
                      static_cast<int>(2047 + 1200 * std::sin(angle)), 2000 + 5 * i, 3000);
        text += line;
    }
    return text;
}

std::string exact_number(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}
