// glintraven_filter under show control with a producer that runs ahead of a reader paced at
// 30,000 lines/s, in a loopback-only namespace: for each stage setting and input, a blackout
// leaves the filter within 20 ms of its datagram and the loss of sACN closes the shutter at
// its loss time. And the live filter's line limit, with stages and without.
#include "child_process.h"
#include "live_program.h"
#include "sacn_test_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using glintraven_virtual::child_process;
using glintraven_virtual::spawn_options;
using clock_type = std::chrono::steady_clock;

namespace {
const std::string filter_program = GLINTRAVEN_FILTER_PROGRAM;
constexpr unsigned osc_port = 9000;
constexpr uint16_t universe = 7;

// The filter with the test's pipe on its input and its output read by the test.
struct running_filter {
    child_process child;
    int out = -1;
    explicit running_filter(std::vector<std::string> argv)
        : child(argv, [] {
              spawn_options options;
              options.close_stdin_after_text = false;
              options.stdout_to_caller = true;
              return options;
          }()) {
        out = child.take_stdout();
    }
    ~running_filter() {
        child.close_stdin();
        close(out);
    }
};

// Ends the filter first, before the threads that feed and read it are joined.
struct filter_ender {
    child_process *child;
    ~filter_ender() { child->send_signal(SIGKILL); }
};

// Writes `head` and then `body` over and over, as fast as the filter takes it, until stopped.
class producer {
  public:
    producer(child_process *child, std::string head, std::string body)
        : thread_([this, child, head, body] {
              if (!child->write_stdin(head)) {
                  return;
              }
              while (!stop_ && child->write_stdin(body)) {
              }
          }) {}
    ~producer() {
        stop_ = true;
        thread_.join();
    }

  private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Reads the filter's output at 30,000 lines/s and keeps when it read lit and dark sample
// lines.
class paced_reader {
  public:
    explicit paced_reader(int fd)
        : thread_([this, fd] {
              const auto start = clock_type::now();
              std::string line;
              uint64_t lines = 0;
              char bytes[256];
              while (!stop_) {
                  const double seconds =
                      std::chrono::duration<double>(clock_type::now() - start).count();
                  if (static_cast<double>(lines) > 30000 * seconds) {
                      std::this_thread::sleep_for(100us);
                      continue;
                  }
                  const ssize_t got = read(fd, bytes, sizeof bytes);
                  if (got <= 0) {
                      return;
                  }
                  const auto now = clock_type::now();
                  for (ssize_t i = 0; i < got; ++i) {
                      if (bytes[i] != '\n') {
                          line += bytes[i];
                          continue;
                      }
                      ++lines;
                      if (line == "f") {
                          std::lock_guard lock(mutex_);
                          last_flush_ = now;
                      }
                      if (line.rfind("s=", 0) == 0) {
                          std::lock_guard lock(mutex_);
                          (sample_line_lit(line) ? last_lit_ : last_dark_) = now;
                          ++(sample_line_lit(line) ? lit_ : dark_);
                      }
                      line.clear();
                  }
              }
          }) {}
    ~paced_reader() {
        stop_ = true;
        thread_.join();
    }
    clock_type::time_point last_lit() {
        std::lock_guard lock(mutex_);
        return last_lit_;
    }
    clock_type::time_point last_dark() {
        std::lock_guard lock(mutex_);
        return last_dark_;
    }
    clock_type::time_point last_flush() {
        std::lock_guard lock(mutex_);
        return last_flush_;
    }
    uint64_t lit() {
        std::lock_guard lock(mutex_);
        return lit_;
    }

  private:
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    clock_type::time_point last_lit_{}, last_dark_{}, last_flush_{};
    uint64_t lit_ = 0, dark_ = 0;
    std::thread thread_;
};

double ms_between(clock_type::time_point from, clock_type::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

std::string jumps() {
    return "s=0,0,4095,4095,1,1\ns=65535,65535,4095,4095,1,1\n";
}

std::string circle() {
    return dmx_circle(300);
}

struct stage_case {
    const char *name;
    std::vector<std::string> options;
    std::string (*input)();
};

const stage_case stage_cases[] = {
    {"copy", {}, circle},
    {"step_limit", {"--max-step", "10"}, circle},
    {"colour_delay", {"--colour-delay", "200"}, circle},
    {"window_and_dwell", {"--window", "-0.5,-0.5,0.5,0.5", "--dwell-limit", "5"}, circle},
    // Every line becomes 65,535 samples.
    {"steps_of_one_unit", {"-m", "65535", "--max-step", "1"}, jumps},
};

void PrintTo(const stage_case &c, std::ostream *os) {
    *os << c.name;
}

class LiveLoop : public testing::TestWithParam<stage_case> {};

TEST_P(LiveLoop, BlackoutLeavesTheFilterWithin20Ms) {
    std::vector<std::string> argv = {filter_program, "--osc", std::to_string(osc_port)};
    argv.insert(argv.end(), GetParam().options.begin(), GetParam().options.end());
    running_filter filter(argv);
    ASSERT_TRUE(wait_udp_port_taken("127.0.0.1", osc_port));
    producer feed(&filter.child, "r=30000\ne=1\n", GetParam().input());
    paced_reader reader(filter.out);
    const filter_ender ender{&filter.child};
    std::this_thread::sleep_for(1s);
    ASSERT_GT(reader.lit(), 1000u) << "lit before the blackout";
    const auto sent = clock_type::now();
    send_blackout(osc_port);
    std::this_thread::sleep_for(1s);
    EXPECT_LE(ms_between(sent, reader.last_lit()), 20);
    EXPECT_GT(ms_between(sent, reader.last_dark()), 900) << "dark samples go on";
}

TEST_P(LiveLoop, SacnLossClosesTheShutterAtItsLossTime) {
    std::vector<std::string> argv = {filter_program, "--dmx", "sacn", "--universe",
                                     std::to_string(universe)};
    argv.insert(argv.end(), GetParam().options.begin(), GetParam().options.end());
    running_filter filter(argv);
    ASSERT_TRUE(wait_udp_port_taken("239.255.0.7", 5568));
    producer feed(&filter.child, "r=30000\ne=1\n", GetParam().input());
    paced_reader reader(filter.out);
    const filter_ender ender{&filter.child};
    sacn_multicast_sender desk;
    sacn_fields fields;
    fields.universe = universe;
    std::vector<uint8_t> slots(512, 0);
    const uint8_t open[11] = {255, 128, 0, 128, 0, 128, 128, 255, 255, 255, 0};
    std::copy(open, open + 11, slots.begin());
    // The desk sends until the shutter has opened (a change other than darkness waits for
    // the line being expanded, which is 2.2 s of output with steps of one unit), then a few
    // more looks and falls silent.
    clock_type::time_point last_packet;
    const auto give_up = clock_type::now() + 10s;
    int after_open = 0;
    for (int i = 0; after_open < 6 && clock_type::now() < give_up; ++i) {
        fields.sequence = static_cast<uint8_t>(i);
        last_packet = clock_type::now();
        ASSERT_TRUE(desk.send(fields, slots));
        std::this_thread::sleep_for(100ms);
        after_open += reader.lit() > 1000u ? 1 : 0;
    }
    ASSERT_GT(reader.lit(), 1000u) << "the shutter opened";
    std::this_thread::sleep_for(3s);
    // sACN's network data loss time.
    EXPECT_NEAR(ms_between(last_packet, reader.last_lit()), 2500, 100);
    EXPECT_GT(ms_between(last_packet, reader.last_dark()), 3000) << "dark samples go on";
}

// A producer that has stopped without ending its stream: the last lit sample would stand
// in the reader (a device's packet waits to be full), so a blackout writes the beam blanked
// where it stands and a flush.
TEST(LiveLoopIdle, ABlackoutWhileTheInputWaitsWritesTheBeamDarkWhereItStandsAndAFlush) {
    running_filter filter({filter_program, "--osc", std::to_string(osc_port)});
    ASSERT_TRUE(wait_udp_port_taken("127.0.0.1", osc_port));
    paced_reader reader(filter.out);
    const filter_ender ender{&filter.child};
    ASSERT_TRUE(filter.child.write_stdin("r=30000\ne=1\n" + circle()));
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(reader.lit(), 300u) << "the circle has gone through";
    const auto sent = clock_type::now();
    send_blackout(osc_port);
    std::this_thread::sleep_for(200ms);
    EXPECT_LE(ms_between(sent, reader.last_dark()), 20) << "a dark sample after the blackout";
    EXPECT_GE(ms_between(sent, reader.last_dark()), 0);
    EXPECT_LE(ms_between(sent, reader.last_flush()), 20) << "and a flush";
    EXPECT_GE(ms_between(sent, reader.last_flush()), 0);
    EXPECT_EQ(reader.lit(), 300u);
}

INSTANTIATE_TEST_SUITE_P(Stages, LiveLoop, testing::ValuesIn(stage_cases),
                         [](const testing::TestParamInfo<stage_case> &param) {
                             return std::string(param.param.name);
                         });

// The plain filter's limit: a line over 64 KiB, complete or without an end, ends the filter
// with status 1 and the reason, with or without stages, without waiting for an end.
TEST(LiveFilterLines, ALineOverTheLimitIsRefusedAsTooLong) {
    struct line_case {
        const char *what;
        std::vector<std::string> options;
        std::string line;
        bool end_input;
    };
    const line_case cases[] = {
        {"100 KB, then its newline", {}, "#" + std::string(100000, 'x') + "\n", true},
        {"100 KB with stages", {"--max-step", "10"}, "#" + std::string(100000, 'x') + "\n", true},
        {"a sample line of 100 KB",
         {"--max-step", "10"},
         "s=1" + std::string(100000, '0') + "\n",
         true},
        {"no end (input left open)", {}, std::string(32 << 20, 'x'), false},
        {"no end with stages", {"--max-step", "10"}, std::string(32 << 20, 'x'), false},
    };
    for (const line_case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> argv = {filter_program, "--osc", std::to_string(osc_port)};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        spawn_options options;
        options.close_stdin_after_text = false;
        child_process filter(argv, options);
        ASSERT_TRUE(wait_udp_port_taken("127.0.0.1", osc_port));
        filter.write_stdin("r=30000\ne=1\ns=1,2,3,4,0,0\n");
        filter.write_stdin(c.line); // fails once the filter has ended: that is fine
        if (c.end_input) {
            filter.close_stdin();
        }
        const auto status = filter.wait(20s);
        EXPECT_EQ(status.shell_status(), 1);
        EXPECT_NE(filter.stderr_text().find("input line 4 is longer than 65536 bytes"),
                  std::string::npos)
            << filter.stderr_text();
        EXPECT_NE(filter.stdout_text().find("s=1,2,3,4,0,0\n"), std::string::npos)
            << "what came before is written";
    }
}
} // namespace
