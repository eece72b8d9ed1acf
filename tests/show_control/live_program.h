#pragma once
// A program under show control, running while the test sends to it: its standard input a
// pipe the test writes, its output and messages in files the test reads as they grow. And
// the waits these tests need: for a program to take its UDP port, for output to arrive.
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace glintraven_virtual {
class child_process;
}

class live_program {
  public:
    explicit live_program(const std::vector<std::string> &argv);
    ~live_program(); // ends the program if it still runs
    live_program(const live_program &) = delete;
    live_program &operator=(const live_program &) = delete;

    void write_input(const std::string &text);
    void close_input();
    // Waits for the program to end (20 s at most) and returns its exit status, or 128 + the
    // signal that ended it, or -1 when it did not end in time.
    int wait_end();
    std::string output() const;
    std::string messages() const;
    // Waits (10 s at most) until the output holds `count` bytes or more, or the messages hold
    // `text`. False when the wait ran out.
    bool wait_output_size(size_t count) const;
    bool wait_messages(const std::string &text) const;
    // Waits (10 s at most) until the output holds `count` sample lines or more.
    bool wait_samples(size_t count) const;
    // Asks for the report (SIGUSR1) and waits until the messages hold `count` copies of it
    // (the reports asked for so far); returns the last, or "" when it did not come.
    std::string report(int count = 1) const;
    pid_t pid() const;

  private:
    std::string folder_;
    std::unique_ptr<glintraven_virtual::child_process> child_;
};

// Waits until some program holds UDP `port` on `address` (as binding it would find it
// taken), 20 s at most: how a test knows that a program it started listens.
bool wait_udp_port_taken(const char *address, unsigned port);

// Runs a program to its end with no input and returns its status (for oscsend, ola_set_dmx),
// or -1 when it still ran after 30 s (then killed).
int run_quietly(const std::vector<std::string> &argv, std::string *messages = nullptr);

// The sample lines of a stream, and whether a sample line is lit.
std::vector<std::string> sample_lines(const std::string &stream);
bool sample_line_lit(const std::string &line);

// A lit circle of `count` samples of radius 1200 around the centre, a rising along it, b at
// 3000: the DMX tests' input.
std::string dmx_circle(int count);

// Sends /glintraven/filter/blackout i 1 to 127.0.0.1:port, laid out by hand.
void send_blackout(unsigned port);
// Sends a message without arguments (/glintraven/ilda/stop) to 127.0.0.1:port, laid out by hand.
void send_osc_bare(unsigned port, const std::string &address);

// A number as text that reads back exactly.
std::string exact_number(double value);
