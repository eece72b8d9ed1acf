// End to end with a client we did not write: the client library @laser-dac/ether-dream
// (with @laser-dac/core, pinned in tests/etherdream_client/package-lock.json and installed
// by the etherdream_client_install test) finds glintraven_etherdream by its beacon on
// loopback and streams changing frames through glintraven_etherdream | glintraven_stdin to
// a virtual GlintRaven. The library negates and converts coordinates itself, so the
// expected samples come from the bytes it put on the wire, which its script records.
#include "etherdream_test_client.h"
#include "network_stream_lines.h"
#include "virtual_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <unistd.h>

namespace {
using namespace glintraven_virtual;
using namespace std::chrono_literals;

std::vector<uint8_t> file_bytes(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

uint16_t get16(const uint8_t *in) {
    return static_cast<uint16_t>(in[0] + 256 * in[1]);
}

// What the client sent, command by command, with the answer to each: the points of the
// data commands answered 'a' in order, whether any answer before the last reported an
// underflow, and the begin rates.
struct conversation {
    std::vector<ed_test::point> accepted;
    std::vector<uint32_t> begin_rates;
    bool underflow_reported = false;
    size_t commands = 0;
    bool emergency_stop_answered = false;
    // The lowest fullness reported while playing, before the stop: how well the client
    // kept the buffer filled.
    uint32_t lowest_fullness_playing = 65535;
    bool whole = true; // every command had its answer (up to the stop) and the bytes parsed
};

conversation read_conversation(const std::vector<uint8_t> &sent,
                               const std::vector<uint8_t> &received) {
    conversation c;
    size_t at = 0;
    size_t answer = 22; // after the status sent on connect
    while (at < sent.size()) {
        uint8_t command = sent[at];
        size_t length = 1;
        switch (command) {
        case 'b':
        case 'u':
            length = 7;
            break;
        case 'q':
            length = 5;
            break;
        case 'd':
            length = at + 3 <= sent.size() ? 3 + 18 * size_t{get16(&sent[at + 1])} : 3;
            break;
        case 'p':
        case 's':
        case 'c':
        case '?':
        case 0xFF:
        case 0x00:
            break;
        default:
            c.whole = false;
            return c;
        }
        if (answer + 22 > received.size() && c.emergency_stop_answered) {
            break; // sent while the library closed the connection after its stop
        }
        if (at + length > sent.size() || answer + 22 > received.size() ||
            received[answer + 1] != command) {
            c.whole = false;
            return c;
        }
        c.emergency_stop_answered |= command == 0xFF;
        const uint8_t *response = &received[answer];
        if (command == 'b' && response[0] == 'a') {
            c.begin_rates.push_back(get16(&sent[at + 3]) + 65536u * get16(&sent[at + 5]));
        }
        if (command == 'd' && response[0] == 'a') {
            for (size_t i = 0; i < get16(&sent[at + 1]); ++i) {
                const uint8_t *p = &sent[at + 3 + 18 * i];
                ed_test::point point;
                point.control = get16(p);
                point.x = static_cast<int16_t>(get16(p + 2));
                point.y = static_cast<int16_t>(get16(p + 4));
                point.r = get16(p + 6);
                point.g = get16(p + 8);
                point.b = get16(p + 10);
                point.i = get16(p + 12);
                c.accepted.push_back(point);
            }
        }
        if (!c.emergency_stop_answered && command != 0xFF && response[2 + 2] == 2) {
            c.lowest_fullness_playing =
                std::min<uint32_t>(c.lowest_fullness_playing, get16(response + 2 + 10));
        }
        if (!c.emergency_stop_answered && (get16(response + 2 + 6) & 0x02) != 0) {
            c.underflow_reported = true;
        }
        at += length;
        answer += 22;
        ++c.commands;
    }
    return c;
}

TEST(etherdream_client_library, streams_frames_that_the_device_plays_in_order_at_its_rate) {
    // The library keeps at most 1799 points buffered: at this rate that is 180 ms, which
    // a loaded machine's emulated device path does not stall through (at 20,000 pps, 90 ms,
    // it did about one run in ten under the sanitizers).
    constexpr uint32_t rate = 10000;
    virtual_bus bus({device_config{}});
    spawn_options pipeline_options;
    pipeline_options.input = stdin_source::null;
    pipeline_options.own_process_group = true;
    pipeline_options.environment = bus.child_environment();
    child_process pipeline({"sh", "-c",
                            quoted(bin_path("glintraven_etherdream")) + " --buffer 1800 | " +
                                quoted(bin_path("glintraven_stdin"))},
                           pipeline_options);
    ASSERT_TRUE(pipeline.wait_for_stderr("listening on 127.0.0.1:7765", 10s))
        << pipeline.stderr_text();

    char folder_template[] = "/tmp/etherdream_client_XXXXXX";
    ASSERT_NE(mkdtemp(folder_template), nullptr);
    const std::string folder = folder_template;
    spawn_options client_options;
    client_options.input = stdin_source::null;
    client_options.environment = {"ETHER_ADDRESS="}; // found by the beacon, not told
    child_process client({"node", std::string(ETHERDREAM_CLIENT_DIR) + "/stream_frames.js",
                          std::to_string(rate), "3", folder + "/sent", folder + "/received"},
                         client_options);
    exit_status client_status = client.wait(30s);
    ASSERT_EQ(client_status.shell_status(), 0) << client.stdout_text() << client.stderr_text();
    EXPECT_NE(client.stdout_text().find("connected to 127.0.0.1:7765"), std::string::npos)
        << client.stdout_text();

    std::vector<uint8_t> sent = file_bytes(folder + "/sent");
    std::vector<uint8_t> received = file_bytes(folder + "/received");
    std::filesystem::remove_all(folder);
    conversation talk = read_conversation(sent, received);
    EXPECT_TRUE(talk.emergency_stop_answered);
    ASSERT_TRUE(talk.whole) << talk.commands << " commands read of " << sent.size()
                            << " bytes sent, " << received.size() << " received";
    ASSERT_GT(talk.accepted.size(), rate * 2u); // about 3 s of points
    EXPECT_EQ(talk.begin_rates, std::vector<uint32_t>{rate});
    EXPECT_FALSE(talk.underflow_reported);

    // The client ended with an emergency stop: the stream went dark (e=0, a blank, f), and
    // points it had sent that were not yet written then were dropped with the buffer. Once
    // the device has played everything it got, stop the pipeline.
    ASSERT_TRUE(bus.device(0).wait_until(
        [](const device_record &r) {
            return r.outputs_set.size() >= 2 && r.outputs_set.back() == 0 &&
                   r.samples_received > 0 && r.samples_played == r.samples_received;
        },
        10s));
    pipeline.send_signal(SIGINT); // the whole group, as Ctrl+C does
    exit_status pipeline_status = pipeline.wait(10s);
    EXPECT_FALSE(pipeline_status.timed_out);
    // The shell itself ends by the signal; the receiver printed its counts at its end.
    EXPECT_NE(pipeline.stderr_text().find("glintraven_etherdream counts:"), std::string::npos)
        << pipeline.stderr_text();

    device_record record = bus.device(0).snapshot();
    EXPECT_EQ(record.underruns, 0u)
        << "lowest fullness while playing: " << talk.lowest_fullness_playing;
    EXPECT_EQ(record.rates_set, (std::vector<uint32_t>{30000, rate}));
    // Every point taken, in order, then the darkness's blank; at most a buffer's worth
    // (1800) of the last ones dropped by the emergency stop.
    ASSERT_GE(record.samples.size(), 2u);
    const size_t played = record.samples.size() - 1;
    ASSERT_LE(played, talk.accepted.size()) << pipeline.stderr_text();
    EXPECT_GE(played + 1800, talk.accepted.size());
    size_t enabled = 0;
    for (size_t i = 0; i < played; ++i) {
        ASSERT_EQ(sample_line_text(record.samples[i]),
                  ed_test::expected_sample_line(talk.accepted[i]))
            << "sample " << i;
        // Lit from the start until the emergency stop; what the device still held then
        // played with the output disabled.
        if (record.samples[i].output_enabled) {
            ASSERT_EQ(enabled, i) << "sample " << i << " enabled after a disabled one";
            ++enabled;
        }
    }
    const sample_event &blank = record.samples.back();
    EXPECT_EQ(blank.a + blank.b + blank.c + blank.d, 0);
    EXPECT_GT(enabled + 1800 + 64, played);
    // At its rate: the lit part played in count / rate seconds (within 1%).
    double seconds =
        static_cast<double>(record.samples[enabled - 1].played_ns - record.samples[0].played_ns) /
        1e9;
    EXPECT_NEAR(seconds, static_cast<double>(enabled - 1) / rate, 0.01 * seconds);
}

size_t occurrences(const std::string &text, const std::string &needle) {
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

// The process that `parent` started as `name` (as the kernel keeps it: its first 15
// characters), or -1.
pid_t child_named(pid_t parent, const std::string &name) {
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator("/proc", error)) {
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        if (!std::getline(stat, text)) {
            continue;
        }
        // pid (comm) state ppid ...: the name may hold spaces and parentheses.
        const size_t open = text.find('(');
        const size_t close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 > text.size()) {
            continue;
        }
        const long ppid = std::strtol(text.c_str() + close + 4, nullptr, 10);
        if (ppid == parent && text.substr(open + 1, close - open - 1) == name.substr(0, 15)) {
            return static_cast<pid_t>(std::stol(text));
        }
    }
    return -1;
}

TEST(etherdream_client_library, its_stop_through_the_pipeline_turns_the_output_off_at_once) {
    // The library at the device's full rate with frames of 300 points, into the pipeline
    // with the receiver's default buffer: one connection for the whole run, no underflow,
    // and its stop (an emergency stop, then the close) turns the device's output off within
    // 100 ms. Also when what reads the receiver stops for a while and then takes a burst:
    // the front end stopped for 300 ms behind a tee, whose pipe takes what the receiver
    // held at once (the receiver's clock went on over points it could not write and ran
    // dry as they went out, and the client reconnected on the answers to its next data).
    struct pipeline_case {
        const char *between; // what runs between the two programs
        std::chrono::milliseconds front_end_stopped;
    };
    for (const pipeline_case &run :
         {pipeline_case{"", 0ms}, pipeline_case{"tee /dev/null", 300ms}}) {
        SCOPED_TRACE(std::string("between: '") + run.between + "', front end stopped for " +
                     std::to_string(run.front_end_stopped.count()) + " ms");
        virtual_bus bus({device_config{}});
        spawn_options pipeline_options;
        pipeline_options.input = stdin_source::null;
        pipeline_options.own_process_group = true;
        pipeline_options.environment = bus.child_environment();
        const std::string between = *run.between != 0 ? std::string(run.between) + " | " : "";
        child_process pipeline({"sh", "-c",
                                quoted(bin_path("glintraven_etherdream")) + " | " + between +
                                    quoted(bin_path("glintraven_stdin"))},
                               pipeline_options);
        ASSERT_TRUE(pipeline.wait_for_stderr("listening on 127.0.0.1:7765", 10s))
            << pipeline.stderr_text();

        char folder_template[] = "/tmp/etherdream_client_XXXXXX";
        ASSERT_NE(mkdtemp(folder_template), nullptr);
        const std::string folder = folder_template;
        spawn_options client_options;
        client_options.input = stdin_source::null;
        client_options.environment = {"ETHER_ADDRESS="};
        child_process client({"node", std::string(ETHERDREAM_CLIENT_DIR) + "/stream_frames.js",
                              "30000", "3", folder + "/sent", folder + "/received", "300"},
                             client_options);
        if (run.front_end_stopped > 0ms) {
            ASSERT_TRUE(client.wait_for_stdout("connected to", 10s)) << client.stdout_text();
            std::this_thread::sleep_for(1500ms);
            const pid_t front_end = child_named(pipeline.pid(), "glintraven_stdin");
            ASSERT_GT(front_end, 0);
            kill(front_end, SIGSTOP);
            std::this_thread::sleep_for(run.front_end_stopped);
            kill(front_end, SIGCONT);
        }
        exit_status client_status = client.wait(30s);
        std::filesystem::remove_all(folder);
        const std::string said = client.stdout_text();
        ASSERT_EQ(client_status.shell_status(), 0) << said << client.stderr_text();
        // The client's clock is the monotonic one, as the steady clock here: its stop on the
        // bus's clock.
        const size_t at = said.find("stopping at ");
        ASSERT_NE(at, std::string::npos) << said;
        const int64_t stop_monotonic_ns = std::stoll(said.substr(at + 12));
        const int64_t now_monotonic_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                             std::chrono::steady_clock::now().time_since_epoch())
                                             .count();
        const int64_t stop_ns = stop_monotonic_ns - (now_monotonic_ns - bus.now_ns());
        EXPECT_EQ(occurrences(said, "client connected"), 1u) << said << client.stderr_text();
        EXPECT_EQ(client.stderr_text().find("underrun"), std::string::npos) << client.stderr_text();

        // The output goes off once after the stop: wait for it (a while longer than the
        // bound, so that a late one is seen as late), then end the pipeline.
        bus.device(0).wait_until(
            [](const device_record &r) {
                return r.outputs_set.size() >= 2 && r.outputs_set.back() == 0 &&
                       r.samples_played == r.samples_received;
            },
            2s);
        pipeline.send_signal(SIGINT);
        EXPECT_FALSE(pipeline.wait(10s).timed_out);
        EXPECT_NE(pipeline.stderr_text().find("  underflows: 0\n"), std::string::npos)
            << pipeline.stderr_text();
        const device_record record = bus.device(0).snapshot();
        int64_t off_ns = -1;
        bool lit_before_the_stop = false;
        for (const command_event &command : record.commands_with(command_code::set_output)) {
            if (command.value == 1) {
                lit_before_the_stop = command.time_ns < stop_ns;
                off_ns = -1;
            } else if (off_ns < 0) {
                off_ns = command.time_ns;
            }
        }
        ASSERT_TRUE(lit_before_the_stop);
        ASSERT_GE(off_ns, 0) << "the output was never turned off";
        EXPECT_GT(off_ns, stop_ns) << "off before the stop";
        EXPECT_LT(off_ns - stop_ns, 100'000'000) << "off " << (off_ns - stop_ns) / 1000000
                                                 << " ms after the stop" << pipeline.stderr_text();
        int64_t last_enabled_ns = -1;
        for (const sample_event &sample : record.samples) {
            if (sample.output_enabled) {
                last_enabled_ns = sample.played_ns;
            }
        }
        EXPECT_LT(last_enabled_ns - stop_ns, 100'000'000);
    }
}
} // namespace
