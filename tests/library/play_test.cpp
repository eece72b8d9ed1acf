// glintraven_play on virtual GlintRavens: the command stream through the library, in order,
// on a group in step, and across an unplug.
#include "program_run.h"
#include "virtual_harness.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <thread>
#include <vector>

using namespace glintraven_virtual;
using namespace std::chrono_literals;

namespace {

// A stream of `count` lit samples whose positions count up (n = x + 4096 * y), after `head`.
std::string counting_stream(size_t count, const std::string &head = "r=30000\ne=1\n") {
    std::string text = head;
    for (size_t n = 0; n < count; ++n) {
        text += "s=" + std::to_string(n % 4096) + "," + std::to_string(n / 4096) + ",4095,0,1,0\n";
    }
    return text;
}

// The counters of the lit samples that played with the output enabled, in order.
std::vector<uint64_t> lit_counters(device_model &device) {
    std::vector<uint64_t> out;
    for (const sample_event &s : device.snapshot().samples) {
        if (s.played_ns >= 0 && s.output_enabled && (s.a | s.b | s.c | s.d) != 0) {
            out.push_back(s.x + 4096ull * s.y);
        }
    }
    return out;
}

std::vector<uint64_t> zero_to(size_t count) {
    std::vector<uint64_t> out(count);
    for (size_t i = 0; i < count; ++i) {
        out[i] = i;
    }
    return out;
}

TEST(PlayProgram, PlaysEveryLitSampleInOrderAndEndsDark) {
    virtual_bus bus({device_config{}});
    // Samples before e=1 pass dark.
    std::string stream =
        counting_stream(0, "r=30000\ns=5,5,4095,0,1,0\n") + counting_stream(9000, "e=1\n") + "f\n";
    run_result run = run_under(bus, {bin_path("glintraven_play")}, stream);
    ASSERT_EQ(run.status.shell_status(), 0) << without_libusb_log(run.err);
    EXPECT_EQ(lit_counters(bus.device(0)), zero_to(9000));
    device_record record = bus.device(0).snapshot();
    ASSERT_FALSE(record.outputs_set.empty());
    EXPECT_EQ(record.outputs_set.back(), 0);
}

// The counters rise without a repeat, and the input is played to its end.
void expect_in_order_to(const std::vector<uint64_t> &played, uint64_t last, size_t at_least) {
    ASSERT_FALSE(played.empty());
    for (size_t i = 1; i < played.size(); ++i) {
        ASSERT_LT(played[i - 1], played[i]) << "the stream went back or repeated at " << i;
    }
    EXPECT_EQ(played.back(), last);
    EXPECT_GE(played.size(), at_least);
}

// At the stream's rate, which is not the library's default.
TEST(PlayProgram, AGroupPlaysTheSameStreamOnEveryDeviceAtItsRate) {
    device_config first, second;
    first.serial = "VGRPLAY1";
    second.serial = "VGRPLAY2";
    // Bigger packets: what two devices cost the emulation (see the library's group test).
    first.bulk_packet_sample_count = second.bulk_packet_sample_count = 256;
    virtual_bus bus({first, second});
    run_result run =
        run_under(bus, {bin_path("glintraven_play"), "-s", "VGRPLAY1", "-s", "VGRPLAY2"},
                  counting_stream(6000, "r=10000\ne=1\n"));
    ASSERT_EQ(run.status.shell_status(), 0) << without_libusb_log(run.err);
    // A device of a group that falls behind passes over what it missed to stay in step;
    // nothing else is lost.
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE("device " + std::to_string(i));
        expect_in_order_to(lit_counters(bus.device(i)), 5999, 5400);
        for (const sample_event &s : bus.device(i).snapshot().samples) {
            if (s.played_ns >= 0) {
                ASSERT_EQ(s.rate, 10000u);
            }
        }
    }
}

TEST(PlayProgram, StopsReadingWhileTheDeviceIsAwayAndResumes) {
    device_config config;
    config.replug_after_ms = 400;
    virtual_bus bus({config});
    const size_t count = 45000; // 1.5 s
    child_process child =
        spawn_under(bus, {bin_path("glintraven_play")}, input_text(counting_stream(count)));
    ASSERT_TRUE(bus.device(0).wait_until(samples_played_at_least(9000), 10s));
    bus.device(0).vanish();
    exit_status status = child.wait(30s);
    std::string err = without_libusb_log(child.stderr_text());
    ASSERT_EQ(status.shell_status(), 0) << err;
    EXPECT_EQ(err, "glintraven_play: the GlintRaven is away; waiting for it to come back\n"
                   "glintraven_play: the GlintRaven is back\n");
    // Lost: what the device held when it went, and the frame it was playing.
    expect_in_order_to(lit_counters(bus.device(0)), count - 1, count - 3000);
}

// The library's threads take no signal: Ctrl+C reaches the program's own handler while the
// session streams, fails no transfer, and the stream ends dark and cleared.
TEST(PlayProgram, CtrlCWhileStreamingEndsCleanly) {
    virtual_bus bus({device_config{}});
    child_process child =
        spawn_under(bus, {bin_path("glintraven_play")}, input_text(counting_stream(3000), true));
    ASSERT_TRUE(bus.device(0).wait_until(samples_played_at_least(2000), 10s));
    child.send_signal(SIGINT);
    exit_status status = child.wait(10s);
    std::string err = without_libusb_log(child.stderr_text());
    EXPECT_EQ(status.shell_status(), 0) << err;
    EXPECT_EQ(err, "");
    device_record record = bus.device(0).snapshot();
    ASSERT_FALSE(record.outputs_set.empty());
    EXPECT_EQ(record.outputs_set.back(), 0);
    EXPECT_FALSE(record.commands_with(command_code::clear_ringbuffer).empty());
    for (const command_event &c : record.commands) {
        EXPECT_EQ(c.result, command_result::answered) << "a command failed";
    }
}

class PlayInterrupted : public testing::TestWithParam<int> {};

// A writer that has written part of a line and then stays silent: Ctrl+C ends the stream at
// once, whenever it comes (while the lines before play, as the program reaches the partial
// line, or long after), and the device ends dark and cleared.
TEST_P(PlayInterrupted, CtrlCEndsTheStreamPromptlyWhileALineIsIncomplete) {
    virtual_bus bus({device_config{}});
    child_process child = spawn_under(bus, {bin_path("glintraven_play")},
                                      input_text(counting_stream(3000) + "s=100,1", true));
    ASSERT_TRUE(bus.device(0).wait_until(samples_played_at_least(1), 10s));
    std::this_thread::sleep_for(std::chrono::microseconds(GetParam()));
    child.send_signal(SIGINT);
    auto sent = std::chrono::steady_clock::now();
    exit_status status = child.wait(10s);
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 1s) << "the program went on waiting";
    std::string err = without_libusb_log(child.stderr_text());
    EXPECT_EQ(status.shell_status(), 0) << err;
    EXPECT_EQ(err, "");
    device_record record = bus.device(0).snapshot();
    ASSERT_FALSE(record.outputs_set.empty());
    EXPECT_EQ(record.outputs_set.back(), 0);
    EXPECT_FALSE(record.commands_with(command_code::clear_ringbuffer).empty());
}

// Microseconds after the first sample played: the 3000 samples take 100 ms.
INSTANTIATE_TEST_SUITE_P(Moments, PlayInterrupted,
                         testing::Values(0, 300, 1000, 3000, 10000, 30000, 60000, 90000, 95000,
                                         100000, 103000, 110000, 150000, 300000));

// A line that goes on without its newline (the input stays open) ends the stream at the
// stream's line limit, dark, instead of growing the program while it waits for the rest.
TEST(PlayProgram, ALineLongerThanTheLimitEndsTheStream) {
    virtual_bus bus({device_config{}});
    child_process child =
        spawn_under(bus, {bin_path("glintraven_play")},
                    input_text(counting_stream(300) + "#" + std::string(1 << 20, 'x'), true));
    exit_status status = child.wait(10s);
    std::string err = without_libusb_log(child.stderr_text());
    EXPECT_EQ(status.shell_status(), 1) << err;
    EXPECT_EQ(err, "glintraven_play: line 303 is longer than 65536 characters\n");
    device_record record = bus.device(0).snapshot();
    ASSERT_FALSE(record.outputs_set.empty());
    EXPECT_EQ(record.outputs_set.back(), 0);
}

// glintraven_virtual's --vanish-after MS:SERIAL takes away one device of several, and
// --replug-after brings it back: glintraven_play on it waits and resumes, on the other it
// never notices.
TEST(PlayProgram, TheVirtualToolTakesOneDeviceAwayAndBringsItBack) {
    scratch_folder folder;
    std::string stream = folder.write("stream.txt", counting_stream(30000));
    for (const char *serial : {"VGRB", "VGRA"}) {
        SCOPED_TRACE(serial);
        program_run run =
            run_program({bin_path("glintraven_virtual"), "--serial", "VGRA", "--serial", "VGRB",
                         "--vanish-after", "300:VGRB", "--replug-after", "300", "--", "sh", "-c",
                         bin_path("glintraven_play") + " -s " + serial + " < " + ::quoted(stream)});
        EXPECT_EQ(run.status, 0) << run.err;
        bool away = run.err.find("the GlintRaven is away") != std::string::npos;
        bool back = run.err.find("the GlintRaven is back") != std::string::npos;
        EXPECT_EQ(away, std::string(serial) == "VGRB") << run.err;
        EXPECT_EQ(back, away) << run.err;
    }
}

struct refusal_case {
    const char *name;
    std::vector<std::string> args;
    std::string stream;
    int status;
    const char *message;
};

void PrintTo(const refusal_case &c, std::ostream *os) {
    *os << c.name;
}

class PlayRefusal : public testing::TestWithParam<refusal_case> {};

TEST_P(PlayRefusal, EndsWithTheFrontEndsStatus) {
    virtual_bus bus({device_config{}});
    std::vector<std::string> argv = {bin_path("glintraven_play")};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    run_result run = run_under(bus, argv, GetParam().stream);
    EXPECT_EQ(run.status.shell_status(), GetParam().status);
    EXPECT_NE((run.out + run.err).find(GetParam().message), std::string::npos)
        << run.out << without_libusb_log(run.err);
    for (const sample_event &s : bus.device(0).snapshot().samples) {
        ASSERT_FALSE(s.output_enabled && s.played_ns >= 0 && (s.a | s.b | s.c | s.d) != 0)
            << "light from a refused stream";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlayRefusal,
    testing::Values(
        refusal_case{"first_line_not_rate",
                     {},
                     "e=1\ns=1,1,1,0,1,0\n",
                     1,
                     "First command did not specify ilda rate. Quitting."},
        refusal_case{"sample_out_of_range",
                     {},
                     "r=30000\ne=1\ns=4096,1,1,0,1,0\n",
                     1,
                     "line 3 is not accepted"},
        refusal_case{"no_such_serial",
                     {"-s", "NOSUCH"},
                     "r=30000\n",
                     1,
                     "no GlintRaven with serial number NOSUCH is attached"},
        refusal_case{"latency_out_of_range",
                     {"--latency", "0"},
                     "",
                     1,
                     "glintraven_play: bad value for --latency: 0 (a whole number from 1 to 1000)"},
        // Decimal: 01001 is above the range (as octal it would be 513, inside it).
        refusal_case{"latency_leading_zero_is_decimal",
                     {"--latency=01001"},
                     "",
                     1,
                     "bad value for --latency: 01001 (a whole number from 1 to 1000)"},
        refusal_case{"latency_leading_zero_in_range", {"--latency", "01000"}, "r=30000\n", 0, ""},
        refusal_case{"serial_twice",
                     {"-s", "VGR000001", "--serial", "VGR000001"},
                     "",
                     1,
                     "bad value for --serial: VGR000001 (a serial not given before)"},
        refusal_case{"serial_seventeen",
                     {"-s1", "-s2", "-s3", "-s4", "-s5", "-s6", "-s7", "-s8", "-s9", "-s10", "-s11",
                      "-s12", "-s13", "-s14", "-s15", "-s16", "-s17"},
                     "",
                     1,
                     "bad value for --serial: 17 (at most 16 serials)"},
        refusal_case{"operand", {"extra"}, "", 1, "glintraven_play: unexpected argument: extra"},
        refusal_case{"help", {"-h"}, "", 0, "Usage: glintraven_play"},
        refusal_case{"help_long", {"--help"}, "", 0, "  -c, --profile PROFILE"}),
    [](const auto &case_info) { return std::string(case_info.param.name); });

} // namespace
