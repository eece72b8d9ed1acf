// libglintraven on virtual GlintRavens through the real libusb: the probe program calls the
// C interface as a caller would, and the device's record shows what was played, when.
#include "program_run.h"
#include "virtual_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace glintraven_virtual;
using namespace std::chrono_literals;

namespace {

// The probe's "name value..." lines.
struct probe_lines {
    std::multimap<std::string, std::vector<std::string>> lines;

    long long value(const std::string &name) const {
        auto found = lines.find(name);
        if (found == lines.end() || found->second.empty()) {
            ADD_FAILURE() << "the probe printed no " << name;
            return -999999;
        }
        return std::stoll(found->second[0]);
    }
    std::vector<std::vector<std::string>> all(const std::string &name) const {
        std::vector<std::vector<std::string>> out;
        auto [first, last] = lines.equal_range(name);
        for (auto i = first; i != last; ++i) {
            out.push_back(i->second);
        }
        return out;
    }
};

probe_lines parse_probe(const std::string &out) {
    probe_lines parsed;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string name;
        words >> name;
        std::vector<std::string> values;
        std::string word;
        while (words >> word) {
            values.push_back(word);
        }
        parsed.lines.emplace(name, values);
    }
    return parsed;
}

std::vector<std::string> probe_argv(std::vector<std::string> args) {
    args.insert(args.begin(), GLINTRAVEN_LIBRARY_PROBE);
    return args;
}

// Runs the probe to its end under `bus`; it must exit with 0.
probe_lines run_probe(virtual_bus &bus, const std::vector<std::string> &args) {
    run_result run = run_under(bus, probe_argv(args), "", 30s);
    EXPECT_EQ(run.status.shell_status(), 0) << run.out << without_libusb_log(run.err);
    return parse_probe(run.out);
}

// The steady clock's nanoseconds (the probe's times) on the bus's clock.
int64_t bus_time_of(const virtual_bus &bus, int64_t steady_ns) {
    int64_t now_steady = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count();
    return steady_ns - (now_steady - bus.now_ns());
}

std::vector<sample_event> played_enabled(const device_record &record) {
    std::vector<sample_event> out;
    for (const sample_event &s : record.samples) {
        if (s.played_ns >= 0 && s.output_enabled) {
            out.push_back(s);
        }
    }
    return out;
}

bool lit(const sample_event &s) {
    return (s.a | s.b | s.c | s.d) != 0;
}

// The probe's frame points: frame `id` has y = id * 100 and x = its index.
int frame_id(const sample_event &s) {
    return lit(s) ? s.y / 100 : 0;
}

struct run_of_frame {
    int id;       // 0: blanked points
    size_t first; // index into the samples
    size_t length;
};

std::vector<run_of_frame> runs_of(const std::vector<sample_event> &samples) {
    std::vector<run_of_frame> runs;
    for (size_t i = 0; i < samples.size(); ++i) {
        int id = frame_id(samples[i]);
        if (runs.empty() || runs.back().id != id) {
            runs.push_back({id, i, 0});
        }
        ++runs.back().length;
    }
    return runs;
}

// Every point of a run is its frame's point, from the first, in whole passes of `length`
// (or exactly one pass when `once`).
void expect_whole_passes(const std::vector<sample_event> &samples, const run_of_frame &run,
                         size_t length, bool once) {
    if (once) {
        EXPECT_EQ(run.length, length) << "frame " << run.id << " once";
    } else {
        EXPECT_EQ(run.length % length, 0u) << "frame " << run.id << " played a partial pass";
        EXPECT_GE(run.length, length);
    }
    for (size_t i = 0; i < run.length; ++i) {
        const sample_event &s = samples[run.first + i];
        if (s.x != (i % length) % 4096) {
            ADD_FAILURE() << "frame " << run.id << " point " << i << " has x " << s.x;
            return;
        }
    }
}

const command_event *last_command(const device_record &record, uint8_t code) {
    const command_event *found = nullptr;
    for (const command_event &c : record.commands) {
        if (c.code == code) {
            found = &c;
        }
    }
    return found;
}

TEST(LibraryFrames, RepeatSwitchAtTheEndReplaceWaitingAndHoldAfterOnce) {
    virtual_bus bus({device_config{}});
    probe_lines out = run_probe(bus, {"frames"});
    device_record record = bus.device(0).snapshot();

    // Nothing was taken before the arm enabled the output.
    const command_event *enable = nullptr;
    for (const command_event &c : record.commands) {
        if (c.code == command_code::set_output && c.value == 1) {
            enable = &c;
            break;
        }
    }
    ASSERT_NE(enable, nullptr);
    for (const sample_event &s : record.samples) {
        ASSERT_GE(s.taken_ns, enable->time_ns) << "a sample reached the device while disarmed";
    }

    std::vector<sample_event> samples = played_enabled(record);
    std::vector<run_of_frame> runs = runs_of(samples);
    ASSERT_EQ(runs.size(), 4u) << "expected A, C, D once, then the hold";
    EXPECT_EQ(runs[0].id, 1);
    expect_whole_passes(samples, runs[0], 3000, false);
    EXPECT_GE(runs[0].length, 6000u) << "A repeats until a newer frame comes";
    EXPECT_EQ(runs[1].id, 3) << "C replaced the waiting B";
    expect_whole_passes(samples, runs[1], 700, false);
    EXPECT_EQ(runs[2].id, 4);
    expect_whole_passes(samples, runs[2], 400, true);
    // The hold: blanked at D's last point, to the end (the disarm's point included).
    EXPECT_EQ(runs[3].id, 0);
    for (size_t i = runs[3].first; i < samples.size(); ++i) {
        ASSERT_EQ(samples[i].x, 399) << "the hold left D's last point";
        ASSERT_EQ(samples[i].y, 400);
    }
    EXPECT_EQ(out.value("frames_played"), 3);
    EXPECT_EQ(out.value("frames_dropped"), 1);

    // Close: the buffer cleared, the output off, last.
    const command_event *clear = last_command(record, command_code::clear_ringbuffer);
    ASSERT_NE(clear, nullptr);
    EXPECT_GT(clear->time_ns, enable->time_ns);
    ASSERT_FALSE(record.outputs_set.empty());
    EXPECT_EQ(record.outputs_set.back(), 0);
    EXPECT_EQ(out.value("close"), 0);
}

TEST(LibraryFrames, FloatPointsMapAsTheFilterMapsItsNormalisedField) {
    device_config config;
    config.dac_max = 4095;
    virtual_bus bus({config});
    probe_lines out = run_probe(bus, {"float"});
    ASSERT_EQ(out.value("submit_f"), 0);
    std::vector<sample_event> samples = played_enabled(bus.device(0).snapshot());
    // The probe's table; the reference in long double, rounded half up as the filter does.
    const float values[][4] = {{-1, -1, 0, 0},
                               {1, 1, 1, 1},
                               {0, 0, 0.5f, 0.5f},
                               {0.5f, -0.5f, 0.25f, 0.75f},
                               {-0.999f, 0.123f, 0.001f, 0.9999f},
                               {0.3333f, -0.7777f, 0.6f, 0.1f}};
    auto field = [](float u) {
        return static_cast<long>(std::floor((static_cast<long double>(u) + 1) * 4095 / 2 + 0.5L));
    };
    auto unit = [](float w) {
        return static_cast<long>(std::floor(static_cast<long double>(w) * 4095 + 0.5L));
    };
    ASSERT_GE(samples.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE("point " + std::to_string(i));
        EXPECT_EQ(samples[i].x, field(values[i][0]));
        EXPECT_EQ(samples[i].y, field(values[i][1]));
        EXPECT_EQ(samples[i].a, unit(values[i][2]));
        EXPECT_EQ(samples[i].b, unit(values[i][3]));
        EXPECT_EQ(samples[i].c, 1);
    }
    // The exact half of 0 goes up, as the filter's floor(x + 0.5).
    EXPECT_EQ(samples[2].x, 2048);
}

TEST(LibraryPull, FillIsCalledOnlyArmedWithSensibleBoundsAndPlaysInOrder) {
    virtual_bus bus({device_config{}});
    probe_lines out = run_probe(bus, {"pull"});
    EXPECT_EQ(out.value("calls_disarmed"), 0);
    EXPECT_GT(out.value("calls"), 10);
    EXPECT_EQ(out.value("bad"), 0);
    EXPECT_GE(out.value("lowest_min"), 1);
    EXPECT_LE(out.value("highest_max"), 4096);

    std::vector<sample_event> samples = played_enabled(bus.device(0).snapshot());
    uint64_t expected = 0;
    for (const sample_event &s : samples) {
        if (!lit(s)) {
            continue;
        }
        uint64_t n = s.x + 4096ull * s.y;
        ASSERT_EQ(n, expected) << "the fill's points played out of order or with a gap";
        ++expected;
    }
    EXPECT_EQ(static_cast<long long>(expected), out.value("written"))
        << "every point the fill wrote plays (the disarm plays the buffer out)";
}

TEST(LibraryPull, AShortFillPlaysCountedBlankedPointsWhereTheBeamStands) {
    virtual_bus bus({device_config{}});
    probe_lines out = run_probe(bus, {"pull-short"});
    long long shortfall = out.value("shortfall");
    ASSERT_GT(shortfall, 0);
    EXPECT_GE(out.value("underruns"), shortfall);

    std::vector<sample_event> samples = played_enabled(bus.device(0).snapshot());
    auto first_lit = std::find_if(samples.begin(), samples.end(), lit);
    ASSERT_NE(first_lit, samples.end());
    long long blanked = 0;
    const sample_event *before = &*first_lit;
    for (auto i = first_lit; i != samples.end(); ++i) {
        if (lit(*i)) {
            before = &*i;
            continue;
        }
        ++blanked;
        ASSERT_EQ(i->x, before->x) << "an underrun's point moved the beam";
        ASSERT_EQ(i->y, before->y);
    }
    // The short fills' points, and the disarm's one at the end.
    EXPECT_EQ(blanked, shortfall + 1);
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return NAN;
    }
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

// Timing figures: a serial test (RUN_SERIAL), judged at the median.
TEST(LibraryLatency, BufferHoldsTheTargetAndFramesStartWithinTheRestPlusTheTarget) {
    virtual_bus bus({device_config{}});
    probe_lines out = run_probe(bus, {"latency"});
    device_record record = bus.device(0).snapshot();
    const double points_per_ms = 30.0;

    // The buffer's depth every millisecond while frames stream.
    std::vector<int64_t> taken, played;
    for (const sample_event &s : record.samples) {
        if (!s.cleared && s.played_ns >= 0) {
            taken.push_back(s.taken_ns);
            played.push_back(s.played_ns);
        }
    }
    ASSERT_GT(played.size(), 10000u);
    std::sort(taken.begin(), taken.end());
    std::sort(played.begin(), played.end());
    std::vector<double> depth_ms;
    size_t t = 0, p = 0;
    for (int64_t at = played.front() + 50'000'000; at < played.back() - 50'000'000;
         at += 1'000'000) {
        while (t < taken.size() && taken[t] <= at) {
            ++t;
        }
        while (p < played.size() && played[p] <= at) {
            ++p;
        }
        depth_ms.push_back((static_cast<double>(t) - static_cast<double>(p)) / points_per_ms);
    }
    // Held near the 20 ms target: a session that filled the device's whole buffer would hold
    // some 136 ms, one that waited for it to empty 0. A loaded machine (or a sanitizer
    // build on two cores) wakes the session late now and then, which lowers the median by
    // a few milliseconds; the benchmark holds the figure itself.
    double median_depth = percentile(depth_ms, 0.5);
    EXPECT_GE(median_depth, 10) << "p10 " << percentile(depth_ms, 0.1);
    EXPECT_LE(median_depth, 30) << "p90 " << percentile(depth_ms, 0.9);

    // Each frame's start after the end of the pass that played when it was submitted.
    std::vector<sample_event> samples = played_enabled(record);
    std::vector<double> beyond_rest_ms;
    for (const std::vector<std::string> &submit : out.all("submit")) {
        int id = std::stoi(submit[0]);
        int64_t at = bus_time_of(bus, std::stoll(submit[1]));
        auto playing = std::find_if(samples.rbegin(), samples.rend(),
                                    [&](const sample_event &s) { return s.played_ns <= at; });
        auto first = std::find_if(samples.begin(), samples.end(),
                                  [&](const sample_event &s) { return frame_id(s) == id; });
        if (playing == samples.rend() || first == samples.end() || id == 1) {
            continue;
        }
        size_t index = static_cast<size_t>(samples.rend() - playing) - 1;
        size_t pass_end = std::min(samples.size() - 1, index + (149 - samples[index].x));
        beyond_rest_ms.push_back(
            static_cast<double>(first->played_ns - samples[pass_end].played_ns) / 1e6);
    }
    ASSERT_GT(beyond_rest_ms.size(), 30u);
    EXPECT_LE(percentile(beyond_rest_ms, 0.5), 25) << "p99 " << percentile(beyond_rest_ms, 0.99);
}

// A target shorter than two bulk packets cannot be kept (the buffer runs dry while the next
// packet is made and sent): it is raised to two packets at the rate, and the status says what
// is in force. At 1 ms a floor of one packet gave 3000-6000 underrun points in a second on the
// virtual device at rest, two packets 0-12 at rest and some 350 on a loaded machine.
TEST(LibraryLatency, ATargetBelowTwoPacketsIsRaisedToThemAndTheStatusSaysSo) {
    for (uint32_t latency : {1u, 3u, 20u}) {
        SCOPED_TRACE("latency " + std::to_string(latency));
        virtual_bus bus({device_config{}}); // 64-point packets at 30000 points/s
        probe_lines out = run_probe(bus, {"short-target", std::to_string(latency)});
        const long long raised = std::llround(2 * 64 * 1e6 / 30000);
        EXPECT_EQ(out.value("target_latency_us"), std::max<long long>(raised, latency * 1000));
        EXPECT_GT(out.value("points_played"), 20000);
        // A floor of one packet underran 3,300-6,300 times in this second at rest; two
        // packets underrun a few times at rest and some hundreds on a loaded machine.
        EXPECT_LT(out.value("underruns"), 2500);
    }
}

TEST(LibraryReconnect, DarkWhileAwayThenTheNewestFrameWithinASecondOfTheReturn) {
    device_config config;
    config.replug_after_ms = 500;
    virtual_bus bus({config});
    child_process child = spawn_under(bus, probe_argv({"unplug"}));
    ASSERT_TRUE(bus.device(0).wait_until(samples_played_at_least(3000), 10s));
    bus.device(0).vanish();
    exit_status status = child.wait(20s);
    ASSERT_EQ(status.shell_status(), 0) << without_libusb_log(child.stderr_text());
    probe_lines out = parse_probe(child.stdout_text());
    EXPECT_EQ(out.value("away_state"), 2); // reconnecting
    EXPECT_EQ(out.value("reconnects"), 1);

    device_record record = bus.device(0).snapshot();
    ASSERT_EQ(record.returns, 1u);
    int64_t vanished_ns = -1, returned_ns = -1;
    for (const device_event &e : record.events) {
        if (e.kind == event_kind::vanished && vanished_ns < 0) {
            vanished_ns = e.time_ns;
        }
        if (e.kind == event_kind::returned) {
            returned_ns = e.time_ns;
        }
    }
    ASSERT_GT(returned_ns, vanished_ns);
    const sample_event *first_back = nullptr;
    for (const sample_event &s : record.samples) {
        if (s.played_ns > vanished_ns && s.played_ns < returned_ns) {
            ASSERT_FALSE(lit(s) && s.output_enabled) << "light while the device was away";
        }
        if (s.taken_ns >= returned_ns && first_back == nullptr) {
            first_back = &s;
        }
    }
    ASSERT_NE(first_back, nullptr) << "nothing was sent after the return";
    EXPECT_EQ(frame_id(*first_back), 2) << "the newest frame, before anything else";
    EXPECT_EQ(first_back->x, 0) << "from its first point";
    ASSERT_GE(first_back->played_ns, 0);
    EXPECT_LT(first_back->played_ns - returned_ns, 1'000'000'000);
}

TEST(LibraryReconnect, OffGivesDisconnectedToEveryCall) {
    device_config config;
    config.replug_after_ms = 300;
    virtual_bus bus({config});
    child_process child = spawn_under(bus, probe_argv({"unplug-no-reconnect"}));
    ASSERT_TRUE(bus.device(0).wait_until(samples_played_at_least(1000), 10s));
    bus.device(0).vanish();
    exit_status status = child.wait(20s);
    ASSERT_EQ(status.shell_status(), 0) << without_libusb_log(child.stderr_text());
    probe_lines out = parse_probe(child.stdout_text());
    EXPECT_EQ(out.value("away_state"), 3); // disconnected
    EXPECT_EQ(out.value("submit_away"), -4);
    EXPECT_EQ(out.value("arm_away"), -4);
    EXPECT_EQ(out.value("rate_away"), -4);
    EXPECT_EQ(out.value("close"), 0);
}

struct timeout_case {
    const char *name;
    uint8_t code; // the command never answered
    uint32_t nth;
    const char *call;
};

class LibraryTimeout : public testing::TestWithParam<timeout_case> {};

TEST_P(LibraryTimeout, ACommandNeverAnsweredTimesOutWithinASecond) {
    device_config config;
    config.faults = {{fault_kind::no_reply, GetParam().nth, GetParam().code}};
    virtual_bus bus({config});
    probe_lines out = run_probe(bus, {"timeout", GetParam().call});
    EXPECT_EQ(out.value("result"), -5);
    EXPECT_LT(out.value("elapsed_ms"), 1000);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, LibraryTimeout,
    testing::Values(timeout_case{"open_firmware_query", command_code::get_fw_major_version, 1,
                                 "open"},
                    timeout_case{"set_rate", command_code::set_ilda_rate, 2, "rate"},
                    timeout_case{"arm", command_code::set_output, 2, "arm"}),
    [](const auto &case_info) { return std::string(case_info.param.name); });

// The arm begins at about 800 ms (the event callback holds the thread) and its reply comes
// 350 ms later: the caller is told TIMEOUT at 1 s, and so no light may follow, though the
// device took the command.
TEST(LibraryTimeout, AnArmItsCallerGaveUpOnEndsDark) {
    device_config config;
    config.faults = {{fault_kind::late_reply, 2, command_code::set_output}};
    virtual_bus bus({config});
    probe_lines out = run_probe(bus, {"late-arm"});
    ASSERT_EQ(out.value("arm"), -5);
    EXPECT_LT(out.value("arm_ms"), 1100);
    EXPECT_EQ(out.value("state"), 0) << "disarmed";
    const device_record record = bus.device(0).snapshot();
    EXPECT_TRUE(played_enabled(record).empty()) << "points played with the output on";
    std::vector<uint32_t> outputs;
    for (const command_event &c : record.commands) {
        if (c.code == command_code::set_output) {
            outputs.push_back(c.value);
        }
    }
    ASSERT_GE(outputs.size(), 2u);
    EXPECT_EQ(outputs[1], 1u) << "the device took the arm";
    EXPECT_EQ(outputs.back(), 0u) << "and the output went off again";
}

TEST(LibraryRate, InFrameModeTheNewRateStartsWithTheNextFrameAfterADrain) {
    virtual_bus bus({device_config{}});
    probe_lines out = run_probe(bus, {"rate"});
    ASSERT_EQ(out.value("set_rate"), 0);
    EXPECT_GE(out.value("drains"), 1);
    EXPECT_EQ(out.value("underruns"), 0);
    std::vector<sample_event> samples = played_enabled(bus.device(0).snapshot());
    auto first_new = std::find_if(samples.begin(), samples.end(),
                                  [](const sample_event &s) { return s.rate == 20000; });
    ASSERT_NE(first_new, samples.end());
    ASSERT_NE(first_new, samples.begin());
    EXPECT_EQ(first_new->x, 0) << "the new rate begins with a frame's first point";
    EXPECT_EQ(std::prev(first_new)->x, 2999) << "the old rate ends with a frame's last point";
    EXPECT_EQ(bus.device(0).snapshot().underruns, 0u);
}

TEST(LibraryRate, EveryChangeReturnsAtOnceAlsoAgainstAStuckDeviceAndStartsAFrameAfterABlankGap) {
    device_config config;
    config.playback = playback_mode::stuck;
    config.stuck_until_ms = 1500;
    virtual_bus bus({config});
    probe_lines out = run_probe(bus, {"rate-changes"});
    std::vector<std::vector<std::string>> calls = out.all("set_rate");
    ASSERT_EQ(calls.size(), 9u);
    for (const std::vector<std::string> &call : calls) {
        EXPECT_EQ(call[1], "0") << "set_rate " << call[0];
        EXPECT_LT(std::stoi(call[2]), 1000) << "set_rate " << call[0] << " took its ms";
    }
    // The gaps are drains, not underruns: nothing played blanked for want of points.
    EXPECT_EQ(out.value("underruns"), 0);
    EXPECT_GE(out.value("drains"), 9);
    device_record record = bus.device(0).snapshot();
    EXPECT_EQ(record.underruns, 0u);
    std::vector<sample_event> samples = played_enabled(record);
    size_t changes = 0;
    for (size_t i = 2; i < samples.size(); ++i) {
        if (samples[i].rate == samples[i - 1].rate) {
            continue;
        }
        ++changes;
        SCOPED_TRACE("change " + std::to_string(changes) + " to " +
                     std::to_string(samples[i].rate));
        EXPECT_TRUE(lit(samples[i]) && samples[i].x == 0) << "a new rate starts a frame";
        // The frame's last point, then a blanked one where it ends: the beam waits dark.
        EXPECT_FALSE(lit(samples[i - 1]));
        EXPECT_EQ(samples[i - 1].x, 299);
        EXPECT_TRUE(lit(samples[i - 2]) && samples[i - 2].x == 299);
    }
    EXPECT_EQ(changes, 9u);
}

class LibraryGroup : public testing::TestWithParam<int> {};

TEST_P(LibraryGroup, EverySubmissionStartsOnEveryDeviceAtTheSameBoundary) {
    const size_t n = static_cast<size_t>(GetParam());
    std::vector<device_config> configs(n);
    std::vector<std::string> args = {"group"};
    for (size_t i = 0; i < n; ++i) {
        configs[i].serial = "VGRGROUP" + std::to_string(i + 1);
        // Every URB of the emulation costs the process a round trip through the test bed,
        // and those of several devices queue behind each other: bigger packets keep four
        // devices at 30000 points/s within what the emulation carries.
        configs[i].bulk_packet_sample_count = 256;
        args.push_back(configs[i].serial);
    }
    virtual_bus bus(configs);
    probe_lines out = run_probe(bus, args);
    ASSERT_EQ(out.value("group_open"), 0);

    std::vector<std::vector<sample_event>> played(n);
    for (size_t i = 0; i < n; ++i) {
        played[i] = played_enabled(bus.device(i).snapshot());
    }
    std::vector<double> skew_ms;
    for (int id = 1; id <= 12; ++id) {
        int64_t earliest = INT64_MAX, latest = INT64_MIN;
        size_t longest = 200 + 50 * (n - 1) + 13 * static_cast<size_t>(id);
        for (size_t i = 0; i < n; ++i) {
            // The first pass of the frame that starts at its first point (a device that fell
            // behind passes over what it missed, on the group's timeline).
            auto first =
                std::find_if(played[i].begin(), played[i].end(),
                             [&](const sample_event &s) { return frame_id(s) == id && s.x == 0; });
            if (first == played[i].end()) {
                std::string seq;
                for (const run_of_frame &r : runs_of(played[i])) {
                    seq += std::to_string(r.id) + ":" + std::to_string(r.length) + " ";
                }
                FAIL() << "device " << i << " frame " << id << " never played: " << seq;
            }
            earliest = std::min(earliest, first->played_ns);
            latest = std::max(latest, first->played_ns);
            // The shorter frames are padded, blanked at their last point, to the longest: what
            // follows the frame's last point is a blanked point there.
            size_t own = 200 + 50 * i + 13 * static_cast<size_t>(id);
            if (own < longest) {
                auto last = std::find_if(first, played[i].end(), [&](const sample_event &s) {
                    return frame_id(s) == id && s.x == (own - 1) % 4096;
                });
                if (last != played[i].end() && std::next(last) != played[i].end()) {
                    EXPECT_FALSE(lit(*std::next(last))) << "device " << i << " frame " << id;
                    EXPECT_EQ(std::next(last)->x, last->x);
                    EXPECT_EQ(std::next(last)->y, last->y);
                }
            }
        }
        skew_ms.push_back(static_cast<double>(latest - earliest) / 1e6);
    }
    // The frames are padded to one length, so a device that started a submission on another
    // boundary than the rest is a whole frame apart from them; what is left is the emulation's
    // jitter, which a loaded machine makes larger (the benchmark holds the spread's goal).
    ASSERT_FALSE(played[0].empty());
    const double shortest_frame_ms =
        static_cast<double>(200 + 50 * (n - 1) + 13) * 1e3 / played[0].front().rate;
    EXPECT_LT(percentile(skew_ms, 0.5), shortest_frame_ms / 2)
        << "largest " << percentile(skew_ms, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, LibraryGroup, testing::Values(2, 4));

struct group_start_case {
    const char *name;
    size_t devices;
    uint32_t packet; // the bulk packet's samples
};

class LibraryGroupStart : public testing::TestWithParam<group_start_case> {};

// Each arm starts a play-once frame submitted before it: every device plays it whole, and
// the devices' first points play within 2 ms of each other.
TEST_P(LibraryGroupStart, EveryArmPlaysTheFirstFrameWholeOnEveryDeviceAtOneMoment) {
    const group_start_case &c = GetParam();
    std::vector<device_config> configs(c.devices);
    std::vector<std::string> args = {"group-once"};
    for (size_t i = 0; i < c.devices; ++i) {
        configs[i].serial = "VGRSTART" + std::to_string(i + 1);
        configs[i].bulk_packet_sample_count = c.packet;
        args.push_back(configs[i].serial);
    }
    virtual_bus bus(configs);
    probe_lines out = run_probe(bus, args);
    ASSERT_EQ(out.value("group_open"), 0);
    for (const auto &arm : out.all("group_arm")) {
        ASSERT_EQ(arm, std::vector<std::string>{"0"});
    }
    std::vector<std::vector<sample_event>> played(c.devices);
    std::vector<uint64_t> underruns(c.devices);
    for (size_t i = 0; i < c.devices; ++i) {
        device_record record = bus.device(i).snapshot();
        played[i] = played_enabled(record);
        underruns[i] = record.underruns;
    }
    for (int round = 1; round <= 3; ++round) {
        int64_t earliest = INT64_MAX, latest = INT64_MIN;
        for (size_t i = 0; i < c.devices; ++i) {
            SCOPED_TRACE("round " + std::to_string(round) + ", device " + std::to_string(i));
            std::vector<const sample_event *> frame;
            for (const sample_event &s : played[i]) {
                if (frame_id(s) == round) {
                    frame.push_back(&s);
                }
            }
            ASSERT_EQ(frame.size(), 3000u) << "underruns " << underruns[i];
            for (size_t k = 0; k < frame.size(); ++k) {
                ASSERT_EQ(frame[k]->x, k) << "point " << k;
            }
            earliest = std::min(earliest, frame.front()->played_ns);
            latest = std::max(latest, frame.front()->played_ns);
        }
        EXPECT_LT(static_cast<double>(latest - earliest) / 1e6, 2.0) << "round " << round;
    }
}

// Bigger packets for four devices: what the emulation carries (see above).
INSTANTIATE_TEST_SUITE_P(Groups, LibraryGroupStart,
                         testing::Values(group_start_case{"two_devices", 2, 64},
                                         group_start_case{"four_devices", 4, 256}),
                         [](const auto &case_info) { return std::string(case_info.param.name); });

TEST(LibraryProfile, TheProfileKeepsItsZoneDarkAndLimitsTheDwell) {
    scratch_folder folder;
    // The zone is the filter's normalised field: x -0.5..0, y -0.2..0.2.
    std::string path = folder.write(
        "profile.toml", "mute = [[[-0.5, -0.2], [0.0, -0.2], [0.0, 0.2], [-0.5, 0.2]]]\n"
                        "dwell-limit = 50.0\n");
    virtual_bus bus({device_config{}});
    probe_lines out = run_probe(bus, {"profile", path});
    ASSERT_EQ(out.value("submit_line"), 0);
    std::vector<sample_event> samples = played_enabled(bus.device(0).snapshot());
    size_t lit_count = 0, run = 0, longest_run = 0, blanked_still = 0;
    const sample_event *before = nullptr;
    for (const sample_event &s : samples) {
        // The zone in converter units: x 1023.75..2047.5, y 1638..2457.
        if (lit(s)) {
            ++lit_count;
            EXPECT_FALSE(s.x >= 1024 && s.x <= 2047 && s.y >= 1638 && s.y <= 2457)
                << "lit in the mute zone at " << s.x << "," << s.y;
        }
        bool same = before != nullptr && before->x == s.x && before->y == s.y;
        run = lit(s) && same ? run + 1 : (lit(s) ? 1 : 0);
        longest_run = std::max(longest_run, run);
        if (s.x == 600 && s.y == 600 && !lit(s)) {
            ++blanked_still;
        }
        before = &s;
    }
    EXPECT_GT(lit_count, 1000u) << "the line outside the zone plays";
    // 50 ms at 30000 points/s: 1500 points.
    EXPECT_LE(longest_run, 1500u);
    EXPECT_GT(blanked_still, 3000u) << "the still point goes dark after the dwell limit";
}

TEST(LibraryProfile, WhatTheStageMakesIsPacedSoThatADisarmIsDarkWithinTheTargetPlus20Ms) {
    scratch_folder folder;
    // Every move of more than one step becomes a line of single steps: a jump across the
    // field is some 4000 points.
    std::string path = folder.write("profile.toml", "max-step = 1\n");
    virtual_bus bus({device_config{}});
    probe_lines out = run_probe(bus, {"profile-disarm", path});
    ASSERT_EQ(out.value("disarm"), 0);
    int64_t disarm_at = bus_time_of(bus, out.value("disarm_ns"));
    device_record record = bus.device(0).snapshot();
    std::vector<sample_event> samples = played_enabled(record);
    auto last_lit = std::find_if(samples.rbegin(), samples.rend(), lit);
    ASSERT_NE(last_lit, samples.rend());
    // The target (20 ms) plus 20 ms, and a little for the emulation's own delay.
    EXPECT_LT(static_cast<double>(last_lit->played_ns - disarm_at) / 1e6, 45);
    const command_event *off = nullptr;
    for (const command_event &c : record.commands) {
        if (c.code == command_code::set_output && c.value == 0 && c.time_ns > disarm_at &&
            off == nullptr) {
            off = &c;
        }
    }
    ASSERT_NE(off, nullptr);
    EXPECT_LT(static_cast<double>(off->time_ns - disarm_at) / 1e6, 60);
    EXPECT_LT(out.value("disarm_ms"), 100);
}

TEST(LibraryExit, ANormalExitWithASessionOpenLeavesItDarkAndCleared) {
    virtual_bus bus({device_config{}});
    probe_lines out = run_probe(bus, {"exit-open"});
    device_record record = bus.device(0).snapshot();
    std::vector<sample_event> samples = played_enabled(record);
    ASSERT_FALSE(samples.empty());
    EXPECT_FALSE(lit(samples.back())) << "the last sample shown is blanked";
    auto last_lit = std::find_if(samples.rbegin(), samples.rend(), lit);
    ASSERT_NE(last_lit, samples.rend());
    EXPECT_EQ(samples.back().x, last_lit->x) << "where the beam stood";
    EXPECT_EQ(samples.back().y, last_lit->y);
    ASSERT_FALSE(record.outputs_set.empty());
    EXPECT_EQ(record.outputs_set.back(), 0);
    EXPECT_NE(last_command(record, command_code::clear_ringbuffer), nullptr);
    EXPECT_TRUE(
        bus.device(0).wait_until([](const device_record &r) { return r.open_count == 0; }, 5s))
        << "the device is released";
}

struct ending_case {
    const char *name;
    const char *how; // disarm, close or exit
    uint32_t rate;
    uint32_t latency_ms;
    int devices;
    bool stuck;   // plays nothing
    double speed; // otherwise plays at this share of its rate
    double off_within_ms;
};

void PrintTo(const ending_case &c, std::ostream *os) {
    *os << c.name;
}

class LibraryEnding : public testing::TestWithParam<ending_case> {};

// However the device plays (or does not), a session's end turns its output off within the
// 1 s that every call promises, and a device that does not play is not waited for.
TEST_P(LibraryEnding, TheOutputIsOffWithinItsBoundWhateverTheDevicePlays) {
    const ending_case &c = GetParam();
    std::vector<device_config> configs(static_cast<size_t>(c.devices));
    for (size_t i = 0; i < configs.size(); ++i) {
        configs[i].serial = "VGR00000" + std::to_string(i + 1);
        configs[i].speed = c.speed;
        if (c.stuck) {
            configs[i].playback = playback_mode::stuck;
        }
    }
    virtual_bus bus(configs);
    probe_lines out = run_probe(bus, {"end", c.how, std::to_string(c.rate),
                                      std::to_string(c.latency_ms), std::to_string(c.devices)});
    if (c.how != std::string("exit")) {
        EXPECT_LT(out.value("end_ms"), 1000);
    }
    int64_t end_at = bus_time_of(bus, out.value("end_ns"));
    for (int i = 0; i < c.devices; ++i) {
        SCOPED_TRACE("device " + std::to_string(i + 1));
        device_record record = bus.device(static_cast<size_t>(i)).snapshot();
        const command_event *off = nullptr;
        for (const command_event &command : record.commands) {
            if (command.code == command_code::set_output && command.value == 0 &&
                command.time_ns > end_at && off == nullptr) {
                off = &command;
            }
        }
        ASSERT_NE(off, nullptr);
        EXPECT_LT(static_cast<double>(off->time_ns - end_at) / 1e6, c.off_within_ms);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, LibraryEnding,
    testing::Values(ending_case{"disarm_stuck", "disarm", 30000, 20, 1, true, 1, 150},
                    ending_case{"disarm_stuck_long_target", "disarm", 1000, 1000, 1, true, 1, 150},
                    ending_case{"disarm_stuck_full_buffer", "disarm", 30000, 1000, 1, true, 1, 150},
                    ending_case{"disarm_slow", "disarm", 1000, 1000, 1, false, 0.5, 1000},
                    ending_case{"disarm_long_target", "disarm", 1000, 1000, 1, false, 1, 1000},
                    ending_case{"close_stuck", "close", 1000, 1000, 1, true, 1, 150},
                    ending_case{"exit_stuck", "exit", 1000, 1000, 1, true, 1, 150},
                    ending_case{"exit_two_long_targets", "exit", 1000, 1000, 2, false, 1, 1000}),
    [](const auto &case_info) { return std::string(case_info.param.name); });

struct from_fill_case {
    const char *call;
    int result;      // what the call returns inside the fill
    bool fill_again; // the calling fill is called again afterwards
    bool other_fill; // the fill it set is called
    int state;       // the session's state afterwards
};

class LibraryFromFill : public testing::TestWithParam<from_fill_case> {};

// The library's calls made from inside a fill never wait for the session's own thread:
// they return at once, take effect once the fill has returned, and the session goes on
// (the probe's watchdog ends it with status 4 when it hangs). It ends dark in every case.
TEST_P(LibraryFromFill, ACallInsideTheFillReturnsAtOnceAndTakesEffectAfterIt) {
    const from_fill_case &c = GetParam();
    const bool two =
        c.call == std::string("group_close") || c.call == std::string("wait_frame_other");
    std::vector<device_config> configs(two ? 2 : 1);
    if (configs.size() == 2) {
        configs[1].serial = "VGR000002";
    }
    virtual_bus bus(configs);
    probe_lines out = run_probe(bus, {"from-fill", c.call});
    if (c.call != std::string("exit")) {
        EXPECT_EQ(out.value("result"), c.result);
        EXPECT_LT(out.value("call_us"), 50000);
        EXPECT_EQ(out.value("calls_after") > 0, c.fill_again) << out.value("calls_after");
        EXPECT_EQ(out.value("other_calls") > 0, c.other_fill);
        EXPECT_EQ(out.value("state"), c.state);
        EXPECT_EQ(out.value("close"), 0);
    }
    if (c.call == std::string("set_rate")) {
        EXPECT_EQ(out.value("rate"), 20000);
    }
    if (c.call == std::string("set_rate_flood")) {
        EXPECT_EQ(out.value("rate"), 21000) << "the last rate given wins";
        EXPECT_LT(out.value("close_us"), 1000000);
    }
    if (c.call == std::string("group_close")) {
        EXPECT_EQ(out.value("group_status"), 0) << "the group stays open";
        EXPECT_EQ(out.value("group_close"), 0);
    }
    device_record record = bus.device(0).snapshot();
    std::vector<sample_event> samples = played_enabled(record);
    ASSERT_FALSE(samples.empty());
    EXPECT_FALSE(lit(samples.back())) << "the last sample shown is blanked";
    ASSERT_FALSE(record.outputs_set.empty());
    EXPECT_EQ(record.outputs_set.back(), 0) << "the output ends off";
    EXPECT_TRUE(
        bus.device(0).wait_until([](const device_record &r) { return r.open_count == 0; }, 5s))
        << "the device is released";
}

INSTANTIATE_TEST_SUITE_P(
    Calls, LibraryFromFill,
    testing::Values(from_fill_case{"arm0", 0, false, false, 0 /* disarmed */},
                    from_fill_case{"arm1", 0, true, false, 1},
                    from_fill_case{"set_rate", 0, true, false, 1},
                    from_fill_case{"set_rate_flood", 0, true, false, 1},
                    from_fill_case{"set_fill", 0, false, true, 1},
                    from_fill_case{"set_fill_f", 0, false, true, 1},
                    from_fill_case{"set_fill_null", 0, false, false, 1},
                    from_fill_case{"submit_frame", -12 /* wrong mode */, true, false, 1},
                    from_fill_case{"get_status", 0, true, false, 1},
                    from_fill_case{"wait_frame", -12 /* wrong mode */, true, false, 1},
                    from_fill_case{"wait_frame_other", -5 /* timeout, at once */, true, false, 1},
                    from_fill_case{"close", -12 /* wrong mode */, true, false, 1},
                    from_fill_case{"group_close", -12 /* wrong mode */, true, false, 1},
                    from_fill_case{"exit", 0, false, false, 0}),
    [](const auto &case_info) { return std::string(case_info.param.call); });

TEST(LibraryArguments, RefusedCallsGiveTheirCodesAndTextsThatSayWhat) {
    const std::map<std::string, int> expected = {
        {"open_rate_over", -8},
        {"open_rate_0", 0},
        {"options_size_small", -8},
        {"null_session", -8},
        {"latency_0", -8},
        {"latency_1001", -8},
        {"null_out", -8},
        {"point_max", 0},
        {"point_x_over", -8},
        {"point_y_over", -8},
        {"point_a_over", -8},
        {"point_c_2", -8},
        {"point_d_2", -8},
        {"float_edges", 0},
        {"float_x_over", -8},
        {"float_y_under", -8},
        {"float_a_negative", -8},
        {"float_b_over", -8},
        {"float_nan", -8},
        {"float_c_2", -8},
        {"count_0", -8},
        {"unknown_flag", -8},
        {"rate_over", -8},
        {"set_rate_0", -8},
        {"status_size_small", -8},
        {"frame_c_2", -8},
        {"frame_in_pull_mode", -12},
        {"frame_after_pull_mode", 0},
        {"second_open", -3},
        {"list_null_count", -8},
    };
    for (uint32_t dac_max : {4095u, 65535u}) {
        SCOPED_TRACE("converter maximum " + std::to_string(dac_max));
        device_config config;
        config.dac_max = dac_max;
        virtual_bus bus({config});
        probe_lines out = run_probe(bus, {"arguments"});
        for (const auto &[name, code] : expected) {
            if ((name == "point_x_over" || name == "point_y_over") && dac_max == 65535) {
                continue; // 65536 does not fit the field at all
            }
            EXPECT_EQ(out.value(name), code) << name;
        }
        const std::string max = std::to_string(dac_max);
        const std::map<std::string, std::string> texts = {
            {"open_rate_over", "glintraven_open: VGR000001: options->rate 30001 is above the "
                               "device's highest rate (max_rate of glintraven_list)"},
            {"latency_0", "glintraven_open: options->latency_ms 0 is outside 1..1000"},
            // A call that succeeds leaves the text of the latest that failed.
            {"open_rate_0", "glintraven_open: options->latency_ms 1001 is outside 1..1000"},
            {"options_size_small", "glintraven_open: options->struct_size 8 is below " +
                                       std::to_string(out.value("options_fields_of_0_1")) +
                                       ", the fields of 0.1 (set it to the struct's sizeof)"},
            {"null_out", "glintraven_open: out is NULL"},
            {"null_session", "glintraven_arm: session is NULL"},
            {"point_x_over", "glintraven_submit_frame: point 0: x " + std::to_string(dac_max + 1) +
                                 " is outside 0.." + max},
            {"point_d_2", "glintraven_submit_frame: point 0: d 2 is outside 0..1"},
            {"float_y_under", "glintraven_submit_frame_f: point 0: y -1.00010002 is outside -1..1"},
            {"float_nan", "glintraven_submit_frame_f: point 0: x nan is outside -1..1"},
            {"frame_c_2", "glintraven_submit_frame: point 37: c 2 is outside 0..1"},
            {"count_0", "glintraven_submit_frame: count 0 is outside 1..1000000"},
            {"unknown_flag", "glintraven_submit_frame: flags 6 hold unknown bits 4"},
            {"rate_over", "glintraven_set_rate: rate 30001 is outside 1..30000, the device's "
                          "highest"},
            {"status_size_small", "glintraven_get_status: out->struct_size 12 is below " +
                                      std::to_string(out.value("status_fields_of_0_1")) +
                                      ", the fields of 0.1 (set it to the struct's sizeof)"},
            {"frame_in_pull_mode", "glintraven_submit_frame: a fill function is set (pull mode)"},
            {"second_open", "glintraven_open: Another process or session holds the GlintRaven."},
            {"list_null_count", "glintraven_list: count is NULL"},
            {"thread_own_text", "glintraven_list: count is NULL"},
        };
        for (const auto &[name, text] : texts) {
            if (name == "point_x_over" && dac_max == 65535) {
                continue;
            }
            std::vector<std::vector<std::string>> said = out.all("text_" + name);
            ASSERT_EQ(said.size(), 1u) << name;
            std::string joined;
            for (const std::string &word : said[0]) {
                joined += (joined.empty() ? "" : " ") + word;
            }
            EXPECT_EQ(joined, text) << name;
        }
    }
}

struct open_case {
    const char *name;
    void (*change)(device_config *);
    const char *serial;
    int expected;
    const char *text = nullptr; // glintraven_last_error_text's, where checked
};

class LibraryOpen : public testing::TestWithParam<open_case> {};

TEST_P(LibraryOpen, RefusesWhatTheFrontEndRefuses) {
    device_config config;
    if (GetParam().change != nullptr) {
        GetParam().change(&config);
    }
    virtual_bus bus({config});
    std::vector<std::string> args = {"open"};
    if (GetParam().serial != nullptr) {
        args.push_back(GetParam().serial);
    }
    probe_lines out = run_probe(bus, args);
    EXPECT_EQ(out.value("open"), GetParam().expected);
    if (GetParam().text != nullptr) {
        std::vector<std::vector<std::string>> said = out.all("text_open");
        ASSERT_EQ(said.size(), 1u);
        std::string joined;
        for (const std::string &word : said[0]) {
            joined += (joined.empty() ? "" : " ") + word;
        }
        EXPECT_EQ(joined, GetParam().text);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Devices, LibraryOpen,
    testing::Values(
        open_case{"firmware_2_3", nullptr, nullptr, 0},
        open_case{"firmware_2_2", [](device_config *c) { c->fw_minor_version = 2; }, nullptr, -6},
        open_case{"firmware_2_4", [](device_config *c) { c->fw_minor_version = 4; }, nullptr, -6},
        open_case{"firmware_3_0",
                  [](device_config *c) {
                      c->fw_major_version = 3;
                      c->fw_minor_version = 0;
                  },
                  nullptr, -6},
        open_case{"packet_0", [](device_config *c) { c->bulk_packet_sample_count = 0; }, nullptr,
                  -7},
        open_case{"packet_above_ring", [](device_config *c) { c->bulk_packet_sample_count = 8192; },
                  nullptr, -7},
        open_case{"by_serial", nullptr, "VGR000001", 0},
        open_case{"other_serial", nullptr, "NOSUCH", -1,
                  "glintraven_open: no GlintRaven with serial number NOSUCH is attached"},
        // No serial asked for: none named.
        open_case{"foreign_device",
                  [](device_config *c) {
                      c->vendor_id = 0x1234;
                      c->product_id = 0x5678;
                  },
                  nullptr, -1, "glintraven_open: no GlintRaven is attached"},
        open_case{"firmware_2_2_text", [](device_config *c) { c->fw_minor_version = 2; }, nullptr,
                  -6,
                  "glintraven_open: VGR000001: The GlintRaven's firmware is not version 2.3; "
                  "please upgrade it."}),
    [](const auto &case_info) { return std::string(case_info.param.name); });

TEST(LibraryOpen, ASerialASessionOfTheProcessHoldsIsBusyAlsoWhileItIsAway) {
    device_config config;
    config.replug_after_ms = 400;
    virtual_bus bus({config});
    child_process child = spawn_under(bus, probe_argv({"second-session", "VGR000001"}));
    ASSERT_TRUE(bus.device(0).wait_until(samples_played_at_least(300), 10s));
    bus.device(0).vanish();
    exit_status status = child.wait(30s);
    ASSERT_EQ(status.shell_status(), 0) << without_libusb_log(child.stderr_text());
    probe_lines out = parse_probe(child.stdout_text());
    const std::vector<std::pair<std::string, int>> expected = {
        {"present", -3},    {"present_any", -3},  {"away_state", 2},
        {"away_open", -3},  {"returned_any", -3}, {"reconnects", 1},
        {"listed_busy", 1}, {"close", 0},         {"after_close", 0}};
    for (const auto &[name, code] : expected) {
        EXPECT_EQ(out.value(name), code) << name;
    }
}

TEST(LibraryOpen, WithoutASerialTheFirstDeviceOfTheListOpens) {
    device_config first, second, third;
    first.serial = "VGRFIRST3";
    second.serial = "VGRFIRST1";
    third.serial = "VGRFIRST2";
    virtual_bus bus({first, second, third});
    probe_lines out = run_probe(bus, {"open-first"});
    ASSERT_EQ(out.value("list"), 0);
    const std::vector<std::string> listed = out.all("listed").at(0);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(out.all("opened").at(0), std::vector<std::string>{listed[0]});
}

// A program built with other versions' structs: the status of 0.1 (shorter than today's) and a
// later version's status, device info and options (longer), each with canary bytes behind
// its size. The library writes only what each size covers, keeps the caller's size, lists
// at the caller's stride, and refuses a size below the fields of 0.1 without writing.
TEST(LibrarySizes, TheLibraryReadsAndWritesOnlyWhatTheCallersSizeCovers) {
    device_config first, second;
    first.serial = "VGRSIZE1";
    second.serial = "VGRSIZE2";
    virtual_bus bus({first, second});
    run_result run = run_under(bus, {GLINTRAVEN_SIZED_STRUCTS_PROBE}, "", 30s);
    ASSERT_EQ(run.status.shell_status(), 0) << run.out << without_libusb_log(run.err);
    probe_lines out = parse_probe(run.out);
    const std::vector<std::pair<std::string, long long>> expected = {
        {"options_size_kept", 1},
        {"options_later_untouched", 1},
        {"options_latency", 20},
        {"list", 0},
        {"list_count", 2},
        {"list_past_capacity_untouched", 1},
        {"list_wild_stride", -8},
        {"open", 0},
        {"status_0_1", 0},
        {"status_0_1_state", 0},
        {"status_0_1_rate", 30000},
        {"status_0_1_size_kept", 1},
        {"status_0_1_canary_untouched", 1},
        {"status_later", 0},
        {"status_later_target_us", 20000},
        {"status_later_untouched", 1},
        {"status_short", -8},
        {"status_short_untouched", 1},
        {"info", 0},
        {"info_rate", 30000},
        {"info_later_untouched", 1},
        {"close", 0},
    };
    for (const auto &[name, value] : expected) {
        EXPECT_EQ(out.value(name), value) << name;
    }
    // Each entry at the caller's stride, with the caller's size, its tail untouched.
    std::vector<std::vector<std::string>> listed = out.all("listed");
    ASSERT_EQ(listed.size(), 2u);
    const std::string stride = listed[0].at(1);
    EXPECT_EQ(listed[0], (std::vector<std::string>{"VGRSIZE1", stride, "1"}));
    EXPECT_EQ(listed[1], (std::vector<std::string>{"VGRSIZE2", stride, "1"}));
}

TEST(LibraryList, ListsEveryDeviceAndMarksTheHeldOneBusy) {
    device_config first, second;
    first.serial = "VGRLIST1";
    second.serial = "VGRLIST2";
    second.dac_max = 65535;
    second.max_ilda_rate = 100000;
    virtual_bus bus({first, second});
    // The probe's own session holds the first: the list's look at it is refused, as another
    // process's would be.
    probe_lines out = run_probe(bus, {"list", "VGRLIST1"});
    EXPECT_EQ(out.value("count_only"), 0);
    std::vector<std::vector<std::string>> devices = out.all("device");
    ASSERT_EQ(devices.size(), 2u);
    const std::vector<std::vector<std::string>> expected = {
        {"VGRLIST1", "1-1", "busy=1", "fw=0.0", "max=0", "ring=0", "rate=0", "packet=0"},
        {"VGRLIST2", "1-2", "busy=0", "fw=2.3", "max=65535", "ring=4096", "rate=100000",
         "packet=64"}};
    EXPECT_EQ(devices, expected);
}

TEST(LibraryGroupInfo, EachDeviceOfTheGroupGivesItsOwnParametersInTheOrderOfTheSerials) {
    device_config first, second;
    first.serial = "VGRINFO1";
    first.dac_max = 1023;
    second.serial = "VGRINFO2";
    second.dac_max = 65535;
    second.max_ilda_rate = 100000;
    second.ringbuffer_sample_count = 8192;
    second.bulk_packet_sample_count = 128;
    virtual_bus bus({first, second});
    // The second serial first: the index follows the serials, not the bus.
    probe_lines out = run_probe(bus, {"group-info", "VGRINFO2", "VGRINFO1"});
    ASSERT_EQ(out.value("group_open"), 0);
    for (const std::vector<std::string> &result : out.all("group_get_info")) {
        EXPECT_EQ(result, std::vector<std::string>{"0"});
    }
    const std::vector<std::vector<std::string>> expected = {
        {"VGRINFO2", "1-2", "busy=0", "fw=2.3", "max=65535", "ring=8192", "rate=100000",
         "packet=128"},
        {"VGRINFO1", "1-1", "busy=0", "fw=2.3", "max=1023", "ring=4096", "rate=30000",
         "packet=64"}};
    EXPECT_EQ(out.all("group_device"), expected);
    // Rate 0 (the default): the lowest of the devices' highest rates, on every device.
    EXPECT_EQ(out.all("group_rate"), (std::vector<std::vector<std::string>>{{"30000"}, {"30000"}}));
    EXPECT_EQ(out.value("group_open_over"), -8) << "invalid argument";
    EXPECT_EQ(out.all("text_group_open_over").at(0),
              (std::vector<std::string>{"glintraven_group_open:", "VGRINFO1:", "options->rate",
                                        "50000", "is", "above", "the", "device's", "highest",
                                        "rate", "(max_rate", "of", "glintraven_list)"}));
    EXPECT_EQ(out.value("past_the_end"), -8) << "invalid argument";
    EXPECT_EQ(out.value("null_out"), -8) << "invalid argument";
    EXPECT_EQ(out.value("null_group"), -8) << "invalid argument";
    EXPECT_EQ(out.value("group_close"), 0);
}

} // namespace

namespace {
double distance(const sample_event &a, const sample_event &b) {
    return std::hypot(double(a.x) - b.x, double(a.y) - b.y);
}
} // namespace

// A frame that switches now cuts the playing one mid-pass and starts after what the device
// holds (about the 20 ms target), its far first point reached by a dark move in steps of at
// most 1/32 of the field; without the flag the same frame would wait for the pass's end.
TEST(LibrarySwitchNow, TheNewFrameStartsAfterTheBufferWithADarkMoveToItsFirstPoint) {
    virtual_bus bus({device_config{}});
    probe_lines out = run_probe(bus, {"switch-now"});
    EXPECT_EQ(out.value("frames_played"), 2);
    EXPECT_EQ(out.value("frames_dropped"), 0);
    std::vector<sample_event> samples = played_enabled(bus.device(0).snapshot());
    auto first_new = std::find_if(samples.begin(), samples.end(),
                                  [](const sample_event &s) { return frame_id(s) == 30; });
    ASSERT_NE(first_new, samples.end());
    EXPECT_EQ(first_new->x, 0) << "the new frame starts at its first point";
    auto last_old = std::find_if(std::make_reverse_iterator(first_new), samples.rend(),
                                 [](const sample_event &s) { return frame_id(s) == 1; });
    ASSERT_NE(last_old, samples.rend());
    EXPECT_NE(last_old->x, 2999) << "cut mid-pass, not at the frame's end";
    // From the old frame's last point to the new one's first: dark, in short steps.
    auto from = last_old.base() - 1;
    ASSERT_GT(first_new - from, 2) << "a dark move lies between";
    for (auto s = from + 1; s != first_new + 1; ++s) {
        EXPECT_LE(distance(*(s - 1), *s), 4095.0 / 32 + 1) << "step at x " << s->x;
        if (s != first_new) {
            EXPECT_FALSE(lit(*s)) << "a lit point in the move at x " << s->x;
        }
    }
    const std::vector<std::vector<std::string>> submits = out.all("submit");
    ASSERT_EQ(submits.size(), 2u);
    const double after_ms =
        static_cast<double>(first_new->played_ns - bus_time_of(bus, std::stoll(submits[1][1]))) /
        1e6;
    EXPECT_GT(after_ms, 5) << "after what the device holds";
    EXPECT_LT(after_ms, 45) << "about the target, not the playing pass's rest";
}

// A producer loop that waits for each frame to start drops none at 60 fps with frames of 500
// points, each of which plays 16.7 ms at the device's 30000 points per second.
TEST(LibraryWaitFrame, APacedLoopAt60FpsDropsNoFrame) {
    virtual_bus bus({device_config{}});
    probe_lines out = run_probe(bus, {"paced", "120", "60", "1"});
    EXPECT_TRUE(out.all("wait").empty()) << "every wait returned 0";
    EXPECT_EQ(out.value("last_wait"), 0);
    EXPECT_LT(out.value("longest_wait_us"), 100000);
    EXPECT_EQ(out.value("frames_dropped"), 0);
    EXPECT_EQ(out.value("frames_played"), 120);
}

// Its answers: 0 at once with none waiting, the limit kept where none starts (disarmed), 0 as
// soon as the frame starts, WRONG_MODE in pull mode, INVALID_ARGUMENT without a session,
// CLOSED when another thread closes the session meanwhile (which frees it only after the
// wait has left); a group's the same within one limit, also for a switch now.
TEST(LibraryWaitFrame, ItReturnsAtOnceAtTheLimitOrWhenTheFrameStartsAndRefusesPullMode) {
    std::vector<device_config> configs(2);
    configs[0].serial = "VGR000001";
    configs[1].serial = "VGR000002";
    virtual_bus bus(configs);
    probe_lines out = run_probe(bus, {"wait-answers", "VGR000001", "VGR000002"});
    struct answer {
        const char *name;
        int result;
        long long least_us, most_us;
    };
    const answer answers[] = {
        {"none", 0, 0, 20000},
        {"disarmed", -5 /* timeout */, 80000, 300000},
        {"armed_later", 0, 50000, 400000},
        {"pull", -12 /* wrong mode */, 0, 20000},
        {"group_disarmed", -5, 80000, 300000},
        {"group_armed", 0, 0, 100000},
        {"group_now", 0, 0, 200000},
        {"closed", -13 /* closed */, 90000, 1000000},
    };
    for (const answer &a : answers) {
        EXPECT_EQ(out.value(a.name), a.result) << a.name;
        const long long us = out.value(std::string(a.name) + "_us");
        EXPECT_GE(us, a.least_us) << a.name;
        EXPECT_LE(us, a.most_us) << a.name;
    }
    EXPECT_EQ(out.value("null"), -8) << "invalid argument";
    EXPECT_EQ(out.value("group_null"), -8) << "invalid argument";
    EXPECT_EQ(out.value("group_close"), 0);
    // The group's switch now: on both devices at one moment, after a dark move.
    std::vector<int64_t> switched;
    for (size_t d = 0; d < 2; ++d) {
        std::vector<sample_event> samples = played_enabled(bus.device(d).snapshot());
        const int id = static_cast<int>(d) + 11;
        auto first = std::find_if(samples.begin(), samples.end(),
                                  [&](const sample_event &s) { return frame_id(s) == id; });
        ASSERT_NE(first, samples.end()) << "device " << d;
        ASSERT_GT(first - samples.begin(), 2);
        EXPECT_FALSE(lit(*(first - 1))) << "device " << d << ": a dark move before";
        switched.push_back(first->played_ns);
    }
    EXPECT_LT(std::abs(static_cast<double>(switched[1] - switched[0])) / 1e6, 2)
        << "the devices switch together";
}

// A timed fill is told when its first point plays: within 1 ms of the device's own played
// time at the median (the device's record, matched by the points' numbers), its index the
// fill's points since arm; the status's estimate lies ahead by about the target, 0 disarmed.
TEST(LibraryTimedFill, EachCallIsToldWhenItsFirstPointPlaysWithinAMillisecond) {
    virtual_bus bus({device_config{}});
    probe_lines out = run_probe(bus, {"timed", "2"});
    std::map<uint64_t, int64_t> played_at; // the point's number: when it played
    for (const sample_event &s : played_enabled(bus.device(0).snapshot())) {
        if (lit(s)) {
            played_at.emplace(uint64_t(s.y) * 4096 + s.x, s.played_ns);
        }
    }
    const std::vector<std::vector<std::string>> calls = out.all("call");
    ASSERT_GT(calls.size(), 500u);
    std::vector<double> error_ms;
    uint64_t expected_index = 0;
    for (const std::vector<std::string> &call : calls) {
        const uint64_t index = std::stoull(call[0]);
        ASSERT_EQ(index, expected_index) << "the fill's points since arm";
        expected_index += std::stoull(call[2]);
        EXPECT_EQ(std::stoull(call[3]), 24u) << "the library's struct_size";
        auto played = played_at.find(index);
        if (played != played_at.end()) {
            error_ms.push_back(
                static_cast<double>(played->second - bus_time_of(bus, std::stoll(call[1]))) / 1e6);
        }
    }
    ASSERT_GT(error_ms.size(), calls.size() * 9 / 10);
    std::vector<double> size_of_error;
    for (double e : error_ms) {
        size_of_error.push_back(std::fabs(e));
    }
    EXPECT_LT(percentile(size_of_error, 0.5), 1.0)
        << "median error " << percentile(error_ms, 0.5) << " ms, p90 of its size "
        << percentile(size_of_error, 0.9);
    EXPECT_EQ(out.value("disarmed_next_play"), 0);
    EXPECT_LT(std::abs(out.value("steady_minus_now_us")), 1000) << "the steady clock";
    EXPECT_GE(out.value("status_ahead_least_us"), -2000);
    EXPECT_LE(out.value("status_ahead_most_us"), 45000);
}

// With a profile whose scan protection steps every long move, the stage makes points of its
// own before each call's first one: the estimate is for the first point the stage makes of
// what the call wrote, the one after the previous call's last point, within 1 ms.
TEST(LibraryTimedFill, WithAProfileTheEstimateIsForTheFirstPointTheStageMakesOfTheFill) {
    scratch_folder folder;
    std::string path = folder.write("profile.toml", "max-step = 64\n");
    virtual_bus bus({device_config{}});
    probe_lines out = run_probe(bus, {"timed", "2", path});
    // Each call's points are its own row (y the call's number), from x 0 to 3780 in steps of
    // 60: the stage steps back from the row before's end (3780) before the row.
    std::vector<sample_event> samples = played_enabled(bus.device(0).snapshot());
    std::map<int, size_t> row_end; // the row: the index of its last point played
    for (size_t i = 0; i < samples.size(); ++i) {
        if (lit(samples[i]) && samples[i].x == 3780) {
            row_end.emplace(samples[i].y, i);
        }
    }
    const std::vector<std::vector<std::string>> calls = out.all("call");
    ASSERT_GT(calls.size(), 300u);
    std::vector<double> size_of_error;
    size_t stepped = 0;
    for (size_t k = 1; k < calls.size() && k < 4096; ++k) {
        auto end = row_end.find(static_cast<int>(k - 1));
        if (end == row_end.end() || end->second + 1 >= samples.size()) {
            continue;
        }
        const sample_event &first = samples[end->second + 1];
        stepped += first.x != 0 ? 1 : 0; // a point the stage made, not the row's own
        size_of_error.push_back(std::fabs(
            static_cast<double>(first.played_ns - bus_time_of(bus, std::stoll(calls[k][1]))) /
            1e6));
    }
    ASSERT_GT(size_of_error.size(), calls.size() * 9 / 10);
    EXPECT_GT(stepped, size_of_error.size() * 9 / 10) << "the stage stepped the moves";
    EXPECT_LT(percentile(size_of_error, 0.5), 1.0)
        << "p90 of the error's size " << percentile(size_of_error, 0.9);
}

struct events_case {
    const char *name;
    const char *what; // the probe's events scenario
    double stuck_until_ms;
    bool unplug;                               // the device goes after a while and comes back
    std::vector<std::pair<int, int>> expected; // (event, error), in order
};

class LibraryEvents : public testing::TestWithParam<events_case> {};

// What happens to a session gives its events in order, each once, on the session's thread.
TEST_P(LibraryEvents, WhatHappensGivesItsEventsInOrder) {
    const events_case &c = GetParam();
    device_config config;
    if (c.stuck_until_ms > 0) {
        config.playback = playback_mode::stuck;
        config.stuck_until_ms = c.stuck_until_ms;
    }
    if (c.unplug) {
        config.replug_after_ms = 400;
    }
    virtual_bus bus({config});
    child_process child = spawn_under(bus, probe_argv({"events", c.what}));
    if (c.unplug) {
        ASSERT_TRUE(bus.device(0).wait_until(samples_played_at_least(3000), 10s));
        bus.device(0).vanish();
    }
    exit_status status = child.wait(20s);
    ASSERT_EQ(status.shell_status(), 0) << without_libusb_log(child.stderr_text());
    probe_lines out = parse_probe(child.stdout_text());
    std::vector<std::pair<int, int>> got;
    for (const std::vector<std::string> &e : out.all("event")) {
        ASSERT_EQ(e.size(), 3u);
        EXPECT_EQ(e[0], "0") << "a session's device is 0";
        got.emplace_back(std::stoi(e[1]), std::stoi(e[2]));
    }
    EXPECT_EQ(got, c.expected) << child.stdout_text();
    EXPECT_EQ(out.value("close"), 0);
    if (out.lines.count("event_close") > 0) {
        // Called from the event as from a fill: the close is refused, the rest answers.
        EXPECT_EQ(out.value("event_close"), -12);
        EXPECT_EQ(out.value("event_latency"), 0);
        EXPECT_EQ(out.value("event_status_state"), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Happenings, LibraryEvents,
    testing::Values(
        events_case{"open", "open", -1, false, {{1, 0}}},
        events_case{"arm_disarm", "arm", -1, false, {{1, 0}, {4, 0}, {5, 0}}},
        events_case{"unplug_replug", "unplug", -1, true, {{1, 0}, {4, 0}, {2, 0}, {1, 0}}},
        // Plays nothing: the disarm's drain times out, and the output goes off.
        events_case{"stuck_device", "stuck", 5000, false, {{1, 0}, {4, 0}, {7, -5}, {5, 0}}},
        // Two droughts of the fill: one event for each run of underruns.
        events_case{"two_runs_of_underruns",
                    "underruns",
                    -1,
                    false,
                    {{1, 0}, {4, 0}, {6, 0}, {6, 0}, {5, 0}}}),
    [](const auto &case_info) { return std::string(case_info.param.name); });

struct latency_change_case {
    const char *name;
    uint32_t first, second; // ms
    double target_ms;       // in force after the change
    long long most_underruns;
};

class LibraryLatencyChange : public testing::TestWithParam<latency_change_case> {};

// A new target while frames play: the status says the one in force (two packets at least)
// and the buffer follows it, without an underrun (at the floor of two packets a loaded
// machine underruns now and then, as the floor's own test allows).
TEST_P(LibraryLatencyChange, TheBufferFollowsTheNewTargetWhilePlaying) {
    const latency_change_case &c = GetParam();
    virtual_bus bus({device_config{}});
    probe_lines out =
        run_probe(bus, {"latency-change", std::to_string(c.first), std::to_string(c.second)});
    EXPECT_EQ(out.value("set_latency"), 0);
    EXPECT_EQ(out.value("set_latency_refused"), -8);
    const std::vector<std::string> before = out.all("before").at(0);
    const std::vector<std::string> after = out.all("after").at(0);
    EXPECT_NEAR(std::stod(before[0]), std::max<double>(c.first, 128e3 / 30000), 0.01);
    EXPECT_NEAR(std::stod(after[0]), c.target_ms, 0.01);
    // The buffer swings about the target by up to half of it, at most 10 ms of points.
    EXPECT_NEAR(std::stod(after[1]), c.target_ms, std::min(c.target_ms / 2, 10.0) + 3);
    EXPECT_LE(out.value("underruns"), c.most_underruns);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, LibraryLatencyChange,
    testing::Values(latency_change_case{"longer", 20, 100, 100, 0},
                    latency_change_case{"shorter", 100, 20, 20, 0},
                    // Below two packets of 64 at 30000 points/s: raised to them.
                    latency_change_case{"below_the_floor", 50, 1, 128e3 / 30000, 2500}),
    [](const auto &case_info) { return std::string(case_info.param.name); });

class LibraryGroupRate : public testing::TestWithParam<bool> {};

// A group's rate change waits for nothing; every device starts the frame at the new rate at
// one moment, from its first point, after a lead as at an arm. With a device stuck, no call waits
// longer than a second.
TEST_P(LibraryGroupRate, EveryDeviceTakesTheNewRateAtOneBoundary) {
    const bool stuck = GetParam();
    std::vector<device_config> configs(2);
    std::vector<std::string> args = {"group-rate"};
    for (size_t i = 0; i < configs.size(); ++i) {
        configs[i].serial = "VGRRATE" + std::to_string(i + 1);
        args.push_back(configs[i].serial);
    }
    if (stuck) {
        configs[1].playback = playback_mode::stuck;
        configs[1].stuck_until_ms = 60000;
    }
    virtual_bus bus(configs);
    probe_lines out = run_probe(bus, args);
    ASSERT_EQ(out.value("group_open"), 0);
    std::vector<std::vector<std::string>> calls = out.all("group_set_rate");
    ASSERT_EQ(calls.size(), 4u);
    for (const std::vector<std::string> &call : calls) {
        EXPECT_EQ(call[1], "0") << "group_set_rate " << call[0];
        EXPECT_LT(std::stoi(call[2]), stuck ? 1000 : 50) << "group_set_rate " << call[0];
    }
    EXPECT_EQ(out.value("refused"), -8);
    EXPECT_LE(out.value("group_disarm_ms"), 1000);
    EXPECT_LE(out.value("group_set_rate_disarmed_ms"), 1000);
    if (stuck) {
        EXPECT_EQ(out.value("group_disarm"), -5);
        return;
    }
    EXPECT_EQ(out.value("group_disarm"), 0);
    EXPECT_EQ(out.value("group_set_rate_disarmed"), 0);

    // Each change: the first lit point at the new rate on each device, the frame's first.
    std::vector<std::vector<sample_event>> firsts(configs.size());
    for (size_t i = 0; i < configs.size(); ++i) {
        std::vector<sample_event> lit_points;
        for (const sample_event &s : played_enabled(bus.device(i).snapshot())) {
            if (lit(s)) {
                lit_points.push_back(s);
            }
        }
        for (size_t k = 1; k < lit_points.size(); ++k) {
            if (lit_points[k].rate != lit_points[k - 1].rate) {
                firsts[i].push_back(lit_points[k]);
                EXPECT_EQ(lit_points[k].x, 0) << "device " << i << ": a new rate starts a frame";
                // The new start's lead of blanked points (the target latency's, 50 ms) plays
                // first: no frame point goes ahead of it.
                EXPECT_GE(lit_points[k].played_ns - lit_points[k - 1].played_ns, 45'000'000)
                    << "device " << i;
            }
        }
        ASSERT_EQ(firsts[i].size(), 4u) << "device " << i;
    }
    for (size_t change = 0; change < 4; ++change) {
        const double skew_ms = std::abs(static_cast<double>(firsts[0][change].played_ns -
                                                            firsts[1][change].played_ns)) /
                               1e6;
        EXPECT_LT(skew_ms, 2.0) << "change " << change;
    }
}

INSTANTIATE_TEST_SUITE_P(Devices, LibraryGroupRate, testing::Values(false, true),
                         [](const auto &case_info) {
                             return std::string(case_info.param ? "one_stuck" : "playing");
                         });
