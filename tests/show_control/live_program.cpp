#include "live_program.h"

#include "child_process.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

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

} // namespace

live_program::live_program(const std::vector<std::string> &argv) {
    char folder[] = "/tmp/glintraven_show_XXXXXX";
    folder_ = mkdtemp(folder);
    glintraven_virtual::spawn_options options;
    options.close_stdin_after_text = false; // written as the test goes on
    options.stdout_path = folder_ + "/out";
    options.stderr_path = folder_ + "/err";
    child_ = std::make_unique<glintraven_virtual::child_process>(argv, options);
}

live_program::~live_program() {
    child_.reset(); // killed and reaped when it still runs
    std::filesystem::remove_all(folder_);
}

void live_program::write_input(const std::string &text) {
    child_->write_stdin(text);
}

void live_program::close_input() {
    child_->close_stdin();
}

int live_program::wait_end() {
    const glintraven_virtual::exit_status status = child_->wait(std::chrono::seconds(20));
    return status.timed_out ? -1 : status.shell_status();
}

pid_t live_program::pid() const {
    return child_->pid();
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
    child_->send_signal(SIGUSR1);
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

// Whether a UDP socket of this network namespace is bound to `port` where binding `address`
// would meet it: on that address or on every one (0.0.0.0, or :: for IPv6), or on any
// address when `address` is 0.0.0.0. Read from the kernel's socket tables, not by binding
// the port here, which for a moment would take it from the program starting.
bool udp_port_bound(const char *address, unsigned port) {
    in_addr wanted{};
    inet_pton(AF_INET, address, &wanted);
    char ours[9];
    std::snprintf(ours, sizeof ours, "%08X", static_cast<unsigned>(wanted.s_addr));
    for (const char *table : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line); // the heading
        while (std::getline(in, line)) {
            // "  sl  local_address rem_address ...": the local address as HEX:PORT.
            std::istringstream fields(line);
            std::string slot, local;
            fields >> slot >> local;
            const size_t colon = local.find(':');
            if (colon == std::string::npos ||
                std::strtoul(local.c_str() + colon + 1, nullptr, 16) != port) {
                continue;
            }
            const std::string host = local.substr(0, colon);
            if (wanted.s_addr == htonl(INADDR_ANY) || host == ours ||
                host.find_first_not_of('0') == std::string::npos) {
                return true;
            }
        }
    }
    return false;
}

bool wait_udp_port_taken(const char *address, unsigned port) {
    return wait_until([&] { return udp_port_bound(address, port); }, 20);
}

int run_quietly(const std::vector<std::string> &argv, std::string *messages) {
    char folder[] = "/tmp/glintraven_run_XXXXXX";
    const std::string path = std::string(mkdtemp(folder)) + "/messages";
    glintraven_virtual::spawn_options options;
    options.input = glintraven_virtual::stdin_source::null;
    // A file, not a pipe: a daemon it starts may hold its output open for its whole life.
    options.stdout_path = options.stderr_path = path;
    glintraven_virtual::child_process child(argv, options);
    const glintraven_virtual::exit_status status = child.wait(std::chrono::seconds(30));
    if (messages != nullptr) {
        *messages = read_whole(path) + child.stderr_text(); // what it could not start with
        if (status.timed_out) {
            *messages += argv[0] + " still ran after 30 s\n";
        }
    }
    std::filesystem::remove_all(folder);
    return status.timed_out ? -1 : status.shell_status();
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

// The address and the type tag, each padded with zeros to four bytes, then the 32-bit integer
// big-endian.
namespace {
// An OSC address padded to four bytes and its type tags, laid out by hand.
std::string osc_start(const std::string &address, const char *tags) {
    std::string datagram(address);
    datagram.append(4 - datagram.size() % 4, '\0');
    datagram.append(tags, 4);
    return datagram;
}

void send_to_loopback(unsigned port, const std::string &datagram) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&to),
                     sizeof to),
              static_cast<ssize_t>(datagram.size()));
    close(fd);
}
} // namespace

void send_blackout(unsigned port) {
    send_to_loopback(port, osc_start("/glintraven/filter/blackout", ",i\0\0") +
                               std::string("\0\0\0\1", 4));
}

void send_osc_bare(unsigned port, const std::string &address) {
    send_to_loopback(port, osc_start(address, ",\0\0\0"));
}
