// An outside program on libglintraven's C interface, run under the virtual bus by the
// library's tests: each scenario drives a session the way a caller would and prints what
// the calls returned as "name value" lines; the tests read those lines and the device's
// record. Times are steady-clock nanoseconds, the clock the bus's record counts from.
#include "glintraven/glintraven.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

int64_t steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A struct of the interface with its struct_size set, the rest 0.
template <class T> T sized() {
    T out{};
    out.struct_size = sizeof out;
    return out;
}

// A refusal's code and its text: "NAME CODE" and "text_NAME TEXT" (the session's, or the
// thread's when `s` is NULL).
void tell(const char *name, int code, const glintraven_session *s) {
    std::printf("%s %d\ntext_%s %s\n", name, code, name, glintraven_last_error_text(s));
}

void say(const char *name, long long value) {
    std::printf("%s %lld\n", name, value);
    std::fflush(stdout);
}

// Frame `id` of `count` points: x the index, y the id's row, lit, d the index's parity.
std::vector<glintraven_point> frame_of(int id, size_t count) {
    std::vector<glintraven_point> points(count);
    for (size_t i = 0; i < count; ++i) {
        points[i] = glintraven_point{
            static_cast<uint16_t>(i % 4096), static_cast<uint16_t>(id * 100), 4095, 0, 1,
            static_cast<uint8_t>(i % 2)};
    }
    return points;
}

int submit(glintraven_session *s, int id, size_t count, unsigned flags = 0) {
    std::vector<glintraven_point> points = frame_of(id, count);
    int result = glintraven_submit_frame(s, points.data(), points.size(), flags);
    std::printf("submit %d %lld %d\n", id, static_cast<long long>(steady_ns()), result);
    std::fflush(stdout);
    return result;
}

glintraven_status status_of(glintraven_session *s) {
    glintraven_status st = sized<glintraven_status>();
    glintraven_get_status(s, &st);
    return st;
}

void print_status(glintraven_session *s) {
    glintraven_status st = status_of(s);
    say("state", st.state);
    say("frames_played", static_cast<long long>(st.frames_played));
    say("frames_dropped", static_cast<long long>(st.frames_dropped));
    say("underruns", static_cast<long long>(st.underruns));
    say("drains", static_cast<long long>(st.drains));
    say("reconnects", static_cast<long long>(st.reconnects));
    say("last_error", st.last_error);
}

glintraven_session *open_or_die(const char *serial, const glintraven_options *options) {
    glintraven_session *s = nullptr;
    int result = glintraven_open(serial, options, &s);
    say("open", result);
    if (result != 0) {
        std::exit(3);
    }
    return s;
}

// Frames A, then B and C at once (C replaces the waiting B), then D once.
int frames() {
    glintraven_session *s = open_or_die(nullptr, nullptr);
    submit(s, 1, 3000);
    std::this_thread::sleep_for(100ms); // disarmed: nothing plays
    say("arm", glintraven_arm(s, 1));
    std::this_thread::sleep_for(250ms);
    submit(s, 2, 500);
    submit(s, 3, 700);
    std::this_thread::sleep_for(200ms);
    submit(s, 4, 400, GLINTRAVEN_FRAME_ONCE);
    std::this_thread::sleep_for(200ms);
    print_status(s);
    say("disarm", glintraven_arm(s, 0));
    say("close", glintraven_close(s));
    return 0;
}

// The float points of the tests' table, in one frame.
int float_frame() {
    glintraven_session *s = open_or_die(nullptr, nullptr);
    const float values[][4] = {{-1, -1, 0, 0},
                               {1, 1, 1, 1},
                               {0, 0, 0.5f, 0.5f},
                               {0.5f, -0.5f, 0.25f, 0.75f},
                               {-0.999f, 0.123f, 0.001f, 0.9999f},
                               {0.3333f, -0.7777f, 0.6f, 0.1f}};
    std::vector<glintraven_point_f> points;
    for (const auto &v : values) {
        points.push_back(glintraven_point_f{v[0], v[1], v[2], v[3], 1, 0});
    }
    say("submit_f",
        glintraven_submit_frame_f(s, points.data(), points.size(), GLINTRAVEN_FRAME_ONCE));
    say("arm", glintraven_arm(s, 1));
    std::this_thread::sleep_for(150ms);
    say("close", glintraven_close(s));
    return 0;
}

struct fill_state {
    std::atomic<uint64_t> calls{0};
    uint64_t next = 0; // the counter the points carry
    size_t lowest_min = std::numeric_limits<size_t>::max();
    size_t highest_max = 0;
    uint64_t bad = 0;       // calls with min > max or max 0
    uint64_t shortfall = 0; // points short of min, written on purpose
    unsigned short_every = 0;
};

size_t counting_fill(void *user, glintraven_point *points, size_t min, size_t max) {
    auto *state = static_cast<fill_state *>(user);
    uint64_t call = ++state->calls;
    state->lowest_min = std::min(state->lowest_min, min);
    state->highest_max = std::max(state->highest_max, max);
    if (min > max || max == 0) {
        ++state->bad;
    }
    size_t count = call % 2 ? max : min;
    if (state->short_every != 0 && call % state->short_every == 0) {
        count = min / 2;
        state->shortfall += min - count;
    }
    for (size_t i = 0; i < count; ++i) {
        uint64_t n = state->next++;
        points[i] = glintraven_point{static_cast<uint16_t>(n % 4096),
                                     static_cast<uint16_t>((n / 4096) % 4096),
                                     4095,
                                     0,
                                     1,
                                     0};
    }
    return count;
}

int pull(unsigned short_every) {
    glintraven_session *s = open_or_die(nullptr, nullptr);
    fill_state state;
    state.short_every = short_every;
    say("set_fill", glintraven_set_fill(s, counting_fill, &state));
    std::this_thread::sleep_for(100ms);
    say("calls_disarmed", static_cast<long long>(state.calls.load()));
    say("arm", glintraven_arm(s, 1));
    std::this_thread::sleep_for(300ms);
    say("disarm", glintraven_arm(s, 0));
    say("calls", static_cast<long long>(state.calls.load()));
    say("lowest_min", static_cast<long long>(state.lowest_min));
    say("highest_max", static_cast<long long>(state.highest_max));
    say("bad", static_cast<long long>(state.bad));
    say("shortfall", static_cast<long long>(state.shortfall));
    say("written", static_cast<long long>(state.next));
    print_status(s);
    say("close", glintraven_close(s));
    return 0;
}

// A new 150-point frame every 37 ms, 40 times.
int latency() {
    glintraven_session *s = open_or_die(nullptr, nullptr);
    say("arm", glintraven_arm(s, 1));
    for (int id = 1; id <= 40; ++id) {
        submit(s, id, 150);
        std::this_thread::sleep_for(37ms);
    }
    print_status(s);
    say("close", glintraven_close(s));
    return 0;
}

// Plays frame 1 until the device goes, submits frame 2 while it is away, and waits for it
// to come back (or, with reconnect off, for the session to say it is disconnected).
int unplug(bool reconnect) {
    glintraven_options options;
    glintraven_options_init(&options);
    options.reconnect = reconnect;
    glintraven_session *s = open_or_die(nullptr, &options);
    say("arm", glintraven_arm(s, 1));
    submit(s, 1, 1000);
    auto deadline = std::chrono::steady_clock::now() + 10s;
    int want = reconnect ? GLINTRAVEN_STATE_RECONNECTING : GLINTRAVEN_STATE_DISCONNECTED;
    while (status_of(s).state != want && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(2ms);
    }
    say("away_state", status_of(s).state);
    say("away_ns", steady_ns());
    if (!reconnect) {
        say("submit_away", submit(s, 2, 800));
        say("arm_away", glintraven_arm(s, 1));
        say("rate_away", glintraven_set_rate(s, 20000));
        say("close", glintraven_close(s));
        return 0;
    }
    submit(s, 2, 800);
    while ((status_of(s).state != GLINTRAVEN_STATE_STREAMING || status_of(s).reconnects == 0) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(2ms);
    }
    say("back_ns", steady_ns());
    std::this_thread::sleep_for(300ms);
    print_status(s);
    say("close", glintraven_close(s));
    return 0;
}

// One call that meets a command that is never answered, timed.
int timeout(const char *call) {
    int64_t start = steady_ns();
    glintraven_session *s = nullptr;
    int result = glintraven_open(nullptr, nullptr, &s);
    if (std::strcmp(call, "open") != 0) {
        say("open", result);
        start = steady_ns();
        if (std::strcmp(call, "rate") == 0) {
            result = glintraven_set_rate(s, 20000);
        } else if (std::strcmp(call, "arm") == 0) {
            result = glintraven_arm(s, 1);
        }
    }
    say("result", result);
    say("elapsed_ms", (steady_ns() - start) / 1000000);
    glintraven_close(s);
    return 0;
}

// Frame mode's rate change: waits for the frame's end.
int rate_change() {
    // The drain's first free-count query has to reach the device before it plays out what it
    // holds: a target of 100 ms leaves a loaded machine (or a sanitizer build) that much
    // time, where the default 20 ms made a late query an underrun now and then.
    glintraven_options options;
    glintraven_options_init(&options);
    options.latency_ms = 100;
    glintraven_session *s = open_or_die(nullptr, &options);
    say("arm", glintraven_arm(s, 1));
    submit(s, 1, 3000);
    std::this_thread::sleep_for(150ms);
    int64_t start = steady_ns();
    say("set_rate", glintraven_set_rate(s, 20000));
    say("set_rate_ms", (steady_ns() - start) / 1000000);
    std::this_thread::sleep_for(200ms);
    print_status(s);
    say("close", glintraven_close(s));
    return 0;
}

// Rate changes in frame mode, each timed: one while the device is stuck (until 1.5 s after
// the bus's start), then eight more once it plays.
int rate_changes() {
    glintraven_session *s = open_or_die(nullptr, nullptr);
    say("arm", glintraven_arm(s, 1));
    submit(s, 1, 300);
    std::this_thread::sleep_for(200ms);
    for (int i = 0; i < 9; ++i) {
        uint32_t rate = i % 2 == 0 ? 20000 : 30000;
        int64_t start = steady_ns();
        int result = glintraven_set_rate(s, rate);
        std::printf("set_rate %u %d %lld\n", rate, result,
                    static_cast<long long>((steady_ns() - start) / 1000000));
        std::fflush(stdout);
        std::this_thread::sleep_for(i == 0 ? 1500ms : 150ms);
    }
    print_status(s);
    say("close", glintraven_close(s));
    return 0;
}

void print_info(const char *name, const glintraven_device_info &i) {
    std::printf("%s %s %s busy=%d fw=%u.%u max=%u ring=%u rate=%u packet=%u\n", name, i.serial,
                i.port_path, i.busy, i.firmware_major, i.firmware_minor, i.dac_max,
                i.ring_buffer_size, i.max_rate, i.packet_size);
    std::fflush(stdout);
}

// Each device of a group as glintraven_group_get_info gives it, and its refusals.
int group_info(int argc, char **argv) {
    std::vector<const char *> serials(argv, argv + argc);
    glintraven_group *g = nullptr;
    say("group_open", glintraven_group_open(serials.data(), serials.size(), nullptr, &g));
    if (g == nullptr) {
        return 3;
    }
    for (size_t k = 0; k < serials.size(); ++k) {
        glintraven_device_info info = sized<glintraven_device_info>();
        say("group_get_info", glintraven_group_get_info(g, k, &info));
        print_info("group_device", info);
        glintraven_status st = sized<glintraven_status>();
        glintraven_group_get_status(g, k, &st);
        say("group_rate", st.rate);
    }
    glintraven_device_info info = sized<glintraven_device_info>();
    say("past_the_end", glintraven_group_get_info(g, serials.size(), &info));
    say("null_out", glintraven_group_get_info(g, 0, nullptr));
    say("null_group", glintraven_group_get_info(nullptr, 0, &info));
    say("group_close", glintraven_group_close(g));
    // A rate that one device cannot play, refused as a session's open refuses it.
    glintraven_options options;
    glintraven_options_init(&options);
    options.rate = 50000;
    g = nullptr;
    tell("group_open_over", glintraven_group_open(serials.data(), serials.size(), &options, &g),
         nullptr);
    glintraven_group_close(g);
    return 0;
}

int group(int argc, char **argv) {
    std::vector<const char *> serials(argv, argv + argc);
    glintraven_group *g = nullptr;
    say("group_open", glintraven_group_open(serials.data(), serials.size(), nullptr, &g));
    if (g == nullptr) {
        return 3;
    }
    say("group_arm", glintraven_group_arm(g, 1));
    for (int id = 1; id <= 12; ++id) {
        std::vector<std::vector<glintraven_point>> frames;
        std::vector<const glintraven_point *> pointers;
        std::vector<size_t> counts;
        for (size_t k = 0; k < serials.size(); ++k) {
            frames.push_back(frame_of(id, 200 + 50 * k + 13 * static_cast<size_t>(id)));
        }
        for (auto &f : frames) {
            pointers.push_back(f.data());
            counts.push_back(f.size());
        }
        say("group_submit", glintraven_group_submit_frames(g, pointers.data(), counts.data(), 0));
        std::this_thread::sleep_for(60ms);
    }
    for (size_t k = 0; k < serials.size(); ++k) {
        glintraven_status st = sized<glintraven_status>();
        glintraven_group_get_status(g, k, &st);
        std::printf("device_status %zu underruns %llu dropped %llu\n", k,
                    static_cast<unsigned long long>(st.underruns),
                    static_cast<unsigned long long>(st.frames_dropped));
    }
    say("group_close", glintraven_group_close(g));
    return 0;
}

// Three arms of a group at 20000 points/s, each with a play-once frame of 3000 points per
// device submitted before it: frame `round` on every device. A 100 ms target: a loaded
// machine slows the emulation's transfers of several devices until a shorter one runs dry
// now and then, and a device of a group passes over what it missed.
int group_once(int argc, char **argv) {
    std::vector<const char *> serials(argv, argv + argc);
    glintraven_options options;
    glintraven_options_init(&options);
    options.rate = 20000;
    options.latency_ms = 100;
    glintraven_group *g = nullptr;
    say("group_open", glintraven_group_open(serials.data(), serials.size(), &options, &g));
    if (g == nullptr) {
        return 3;
    }
    for (int round = 1; round <= 3; ++round) {
        std::vector<glintraven_point> points = frame_of(round, 3000);
        std::vector<const glintraven_point *> pointers(serials.size(), points.data());
        std::vector<size_t> counts(serials.size(), points.size());
        say("group_submit", glintraven_group_submit_frames(g, pointers.data(), counts.data(),
                                                           GLINTRAVEN_FRAME_ONCE));
        say("group_arm", glintraven_group_arm(g, 1));
        std::this_thread::sleep_for(250ms);
        say("group_disarm", glintraven_group_arm(g, 0));
    }
    say("group_close", glintraven_group_close(g));
    return 0;
}

// A line across the field, then a single point held still.
int profile(const char *path) {
    glintraven_options options;
    glintraven_options_init(&options);
    options.profile = path;
    glintraven_session *s = open_or_die(nullptr, &options);
    say("arm", glintraven_arm(s, 1));
    std::vector<glintraven_point> line(2000);
    for (size_t i = 0; i < line.size(); ++i) {
        line[i] = glintraven_point{static_cast<uint16_t>(i * 2), 2048, 4095, 0, 1, 0};
    }
    say("submit_line", glintraven_submit_frame(s, line.data(), line.size(), 0));
    std::this_thread::sleep_for(300ms);
    glintraven_point still{600, 600, 4095, 0, 1, 0};
    say("submit_still", glintraven_submit_frame(s, &still, 1, 0));
    std::this_thread::sleep_for(600ms);
    say("close", glintraven_close(s));
    return 0;
}

// Jumps across the field, which the profile's stage makes into long moves, then a disarm,
// timed.
int profile_disarm(const char *path) {
    glintraven_options options;
    glintraven_options_init(&options);
    options.profile = path;
    glintraven_session *s = open_or_die(nullptr, &options);
    std::vector<glintraven_point> jumps(200);
    for (size_t i = 0; i < jumps.size(); ++i) {
        jumps[i] = glintraven_point{static_cast<uint16_t>(i % 2 ? 4000 : 0), 2048, 4095, 0, 1, 0};
    }
    say("submit", glintraven_submit_frame(s, jumps.data(), jumps.size(), 0));
    say("arm", glintraven_arm(s, 1));
    std::this_thread::sleep_for(300ms);
    int64_t start = steady_ns();
    say("disarm_ns", start);
    say("disarm", glintraven_arm(s, 0));
    say("disarm_ms", (steady_ns() - start) / 1000000);
    say("close", glintraven_close(s));
    return 0;
}

// Leaves a session armed and returns from main: the library's exit handler darkens it.
int exit_open() {
    glintraven_session *s = open_or_die(nullptr, nullptr);
    say("arm", glintraven_arm(s, 1));
    submit(s, 1, 700);
    std::this_thread::sleep_for(150ms);
    return 0;
}

// Sessions on `devices` devices at `rate` and `latency` ms, armed on a frame, then ended by
// `how` (disarm, close, or exit: returning from main), timed.
int ending(const std::string &how, uint32_t rate, uint32_t latency, int devices) {
    glintraven_options options;
    glintraven_options_init(&options);
    options.rate = rate;
    options.latency_ms = latency;
    std::vector<glintraven_session *> sessions;
    for (int i = 0; i < devices; ++i) {
        char serial[16];
        std::snprintf(serial, sizeof serial, "VGR%06d", i + 1);
        glintraven_session *s = open_or_die(serial, &options);
        say("arm", glintraven_arm(s, 1));
        submit(s, 1, 300);
        sessions.push_back(s);
    }
    std::this_thread::sleep_for(300ms);
    int64_t start = steady_ns();
    say("end_ns", start);
    if (how == "exit") {
        return 0;
    }
    for (glintraven_session *s : sessions) {
        say("end", how == "close" ? glintraven_close(s) : glintraven_arm(s, 0));
    }
    say("end_ms", (steady_ns() - start) / 1000000);
    if (how != "close") {
        for (glintraven_session *s : sessions) {
            glintraven_close(s);
        }
    }
    return 0;
}

// The calls' refusals, one line each: "NAME CODE", with their texts.
int arguments() {
    glintraven_options options;
    glintraven_options_init(&options);
    glintraven_session *s = nullptr;
    const struct {
        const char *name;
        uint32_t rate;
        uint32_t latency;
    } bad_options[] = {{"open_rate_over", 30001, 20},
                       {"latency_0", 0, 0},
                       {"latency_1001", 0, 1001},
                       {"open_rate_0", 0, 20}};
    for (const auto &bad : bad_options) {
        glintraven_options o = options;
        o.rate = bad.rate;
        o.latency_ms = bad.latency;
        tell(bad.name, glintraven_open(nullptr, &o, &s), nullptr);
        glintraven_close(s);
        s = nullptr;
    }
    glintraven_options small = options;
    small.struct_size = sizeof(size_t);
    tell("options_size_small", glintraven_open(nullptr, &small, &s), nullptr);
    say("options_fields_of_0_1",
        static_cast<long long>(offsetof(glintraven_options, profile) + sizeof(const char *)));
    say("status_fields_of_0_1",
        static_cast<long long>(offsetof(glintraven_status, last_error) + sizeof(int)));
    tell("null_out", glintraven_open(nullptr, nullptr, nullptr), nullptr);
    tell("null_session", glintraven_arm(nullptr, 1), nullptr);
    s = open_or_die(nullptr, nullptr);
    glintraven_device_info info = sized<glintraven_device_info>();
    glintraven_get_info(s, &info);
    const uint16_t max = static_cast<uint16_t>(info.dac_max);
    const struct {
        const char *name;
        glintraven_point point;
    } points[] = {
        {"point_max", {max, max, static_cast<uint16_t>(std::min<uint32_t>(max, 4095)), max, 1, 1}},
        {"point_x_over", {static_cast<uint16_t>(max + 1), 0, 0, 0, 0, 0}},
        {"point_y_over", {0, static_cast<uint16_t>(max + 1), 0, 0, 0, 0}},
        {"point_a_over", {0, 0, static_cast<uint16_t>(std::min<uint32_t>(max, 4095) + 1), 0, 0, 0}},
        {"point_c_2", {0, 0, 0, 0, 2, 0}},
        {"point_d_2", {0, 0, 0, 0, 0, 2}},
    };
    for (const auto &p : points) {
        tell(p.name, glintraven_submit_frame(s, &p.point, 1, 0), s);
    }
    const struct {
        const char *name;
        glintraven_point_f point;
    } floats[] = {
        {"float_edges", {-1, 1, 0, 1, 0, 1}},
        {"float_x_over", {1.0001f, 0, 0, 0, 0, 0}},
        {"float_y_under", {0, -1.0001f, 0, 0, 0, 0}},
        {"float_a_negative", {0, 0, -0.01f, 0, 0, 0}},
        {"float_b_over", {0, 0, 0, 1.01f, 0, 0}},
        {"float_nan", {std::nanf(""), 0, 0, 0, 0, 0}},
        {"float_c_2", {0, 0, 0, 0, 2, 0}},
    };
    for (const auto &p : floats) {
        tell(p.name, glintraven_submit_frame_f(s, &p.point, 1, 0), s);
    }
    // The index of the point at fault, in a frame whose earlier points are good.
    std::vector<glintraven_point> frame(50, glintraven_point{0, 0, 0, 0, 0, 0});
    frame[37].c = 2;
    tell("frame_c_2", glintraven_submit_frame(s, frame.data(), frame.size(), 0), s);
    glintraven_point zero{};
    tell("count_0", glintraven_submit_frame(s, &zero, 0, 0), s);
    tell("unknown_flag", glintraven_submit_frame(s, &zero, 1, 6), s);
    tell("rate_over", glintraven_set_rate(s, info.max_rate + 1), s);
    tell("set_rate_0", glintraven_set_rate(s, 0), s);
    glintraven_status status{};
    status.struct_size = sizeof(size_t) + sizeof(int);
    tell("status_size_small", glintraven_get_status(s, &status), s);
    fill_state state;
    glintraven_set_fill(s, counting_fill, &state);
    tell("frame_in_pull_mode", glintraven_submit_frame(s, &zero, 1, 0), s);
    glintraven_set_fill(s, nullptr, nullptr);
    tell("frame_after_pull_mode", glintraven_submit_frame(s, &zero, 1, 0), s);
    glintraven_session *second = nullptr;
    tell("second_open", glintraven_open(nullptr, nullptr, &second), nullptr);
    tell("list_null_count", glintraven_list(nullptr, 0, nullptr), nullptr);
    // The thread's text is the thread's: another thread's failure leaves it.
    std::thread([] { glintraven_arm(nullptr, 0); }).join();
    tell("thread_own_text", 0, nullptr);
    std::fflush(stdout);
    glintraven_close(s);
    return 0;
}

int open_only(const char *serial) {
    glintraven_session *s = nullptr;
    tell("open", glintraven_open(serial, nullptr, &s), nullptr);
    glintraven_close(s);
    return 0;
}

// A frame played for a second at a target of `latency` ms: the target in force and the
// underruns.
int short_target(uint32_t latency) {
    glintraven_options options;
    glintraven_options_init(&options);
    options.latency_ms = latency;
    glintraven_session *s = open_or_die(nullptr, &options);
    submit(s, 1, 600);
    say("arm", glintraven_arm(s, 1));
    std::this_thread::sleep_for(1s);
    glintraven_status st = status_of(s);
    say("target_latency_us", std::llround(st.target_latency_ms * 1000));
    say("underruns", static_cast<long long>(st.underruns));
    say("points_played", static_cast<long long>(st.points_played));
    say("close", glintraven_close(s));
    return 0;
}

// The list's first device and the one that open(NULL) takes.
int open_first() {
    glintraven_device_info infos[8];
    infos[0].struct_size = sizeof infos[0];
    size_t count = 0;
    say("list", glintraven_list(infos, 8, &count));
    std::printf("listed");
    for (size_t i = 0; i < std::min<size_t>(count, 8); ++i) {
        std::printf(" %s", infos[i].serial);
    }
    std::printf("\n");
    glintraven_session *s = open_or_die(nullptr, nullptr);
    glintraven_device_info info = sized<glintraven_device_info>();
    glintraven_get_info(s, &info);
    std::printf("opened %s\n", info.serial);
    glintraven_close(s);
    return 0;
}

// A second session on the serial a first one holds: while the device is there, while it is
// away (the first waits for it) and once it is back, a second open is refused as busy,
// also for the first device free (NULL) tried as fast as a caller could; after the first's
// close the serial opens again.
int second_session(const char *serial) {
    glintraven_session *first = open_or_die(serial, nullptr);
    auto try_open = [](const char *which) {
        glintraven_session *second = nullptr;
        int result = glintraven_open(which, nullptr, &second);
        glintraven_close(second);
        return result;
    };
    say("present", try_open(serial));
    say("present_any", try_open(nullptr));
    say("arm", glintraven_arm(first, 1));
    submit(first, 1, 1000);
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (status_of(first).state != GLINTRAVEN_STATE_RECONNECTING &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(2ms);
    }
    say("away_state", status_of(first).state);
    say("away_open", try_open(serial));
    int returned = GLINTRAVEN_ERROR_NO_DEVICE;
    while (returned == GLINTRAVEN_ERROR_NO_DEVICE && std::chrono::steady_clock::now() < deadline) {
        returned = try_open(nullptr);
        std::this_thread::sleep_for(1ms);
    }
    say("returned_any", returned);
    while (status_of(first).reconnects == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(2ms);
    }
    say("reconnects", static_cast<long long>(status_of(first).reconnects));
    glintraven_device_info info = sized<glintraven_device_info>();
    size_t count = 0;
    say("list", glintraven_list(&info, 1, &count));
    say("listed_busy", count == 1 ? info.busy : -1);
    say("close", glintraven_close(first));
    say("after_close", try_open(serial));
    return 0;
}

// Lists the bus while holding the device `held`.
int list(const char *held) {
    glintraven_session *s = open_or_die(held, nullptr);
    size_t count = 0;
    say("count_only", glintraven_list(nullptr, 0, &count));
    std::vector<glintraven_device_info> infos(count, sized<glintraven_device_info>());
    say("list", glintraven_list(infos.data(), infos.size(), &count));
    for (const glintraven_device_info &i : infos) {
        print_info("device", i);
    }
    glintraven_close(s);
    return 0;
}

// A frame of 600 points played for `seconds` at `rate` (for the CPU figure).
int steady(uint32_t rate, double seconds) {
    glintraven_options options;
    glintraven_options_init(&options);
    options.rate = rate;
    glintraven_session *s = open_or_die(nullptr, &options);
    say("arm", glintraven_arm(s, 1));
    submit(s, 1, 600);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    print_status(s);
    say("close", glintraven_close(s));
    return 0;
}

// A fill that makes one library call from inside, on its `at`th call, and counts the calls
// before and after; the other fills count theirs. A watchdog ends the probe with status 4
// when a call hangs the session.
struct calling_state {
    glintraven_session *session = nullptr;
    glintraven_group *group = nullptr;
    std::string call;
    std::atomic<uint64_t> calls{0};
    std::atomic<uint64_t> calls_after{0};
    std::atomic<uint64_t> other_calls{0};
    std::atomic<bool> called{false};
    std::atomic<int> result{1};
    std::atomic<int64_t> call_ns{0};
    uint64_t next = 0;
    glintraven_session *other = nullptr;
};

void write_lit(calling_state *state, glintraven_point *points, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        points[i] =
            glintraven_point{static_cast<uint16_t>(state->next++ % 4096), 1000, 4095, 0, 1, 0};
    }
}

size_t other_fill(void *user, glintraven_point *points, size_t min, size_t) {
    auto *state = static_cast<calling_state *>(user);
    ++state->other_calls;
    write_lit(state, points, min);
    return min;
}

size_t other_fill_f(void *user, glintraven_point_f *points, size_t min, size_t) {
    auto *state = static_cast<calling_state *>(user);
    ++state->other_calls;
    for (size_t i = 0; i < min; ++i) {
        points[i] = glintraven_point_f{0.5f, 0.5f, 1, 0, 1, 0};
    }
    return min;
}

int call_from_fill(calling_state *state) {
    glintraven_session *s = state->session;
    const std::string &call = state->call;
    if (call == "arm0") {
        return glintraven_arm(s, 0);
    }
    if (call == "arm1") {
        return glintraven_arm(s, 1);
    }
    if (call == "set_rate") {
        return glintraven_set_rate(s, 20000);
    }
    if (call == "set_rate_flood") {
        // A careless fill: a call for every point of a long loop.
        int result = 0;
        for (int i = 0; i < 20000 && result == 0; ++i) {
            result = glintraven_set_rate(s, 20000 + static_cast<uint32_t>(i % 2) * 1000);
        }
        return result;
    }
    if (call == "set_fill") {
        return glintraven_set_fill(s, other_fill, state);
    }
    if (call == "set_fill_f") {
        return glintraven_set_fill_f(s, other_fill_f, state);
    }
    if (call == "set_fill_null") {
        return glintraven_set_fill(s, nullptr, nullptr);
    }
    if (call == "submit_frame") {
        glintraven_point point{100, 100, 4095, 0, 1, 0};
        return glintraven_submit_frame(s, &point, 1, 0);
    }
    if (call == "get_status") {
        glintraven_status st = sized<glintraven_status>();
        int result = glintraven_get_status(s, &st);
        return result != 0 ? result : st.state == GLINTRAVEN_STATE_STREAMING ? 0 : 99;
    }
    if (call == "wait_frame") {
        return glintraven_wait_frame(s, 1000); // its own, in pull mode
    }
    if (call == "wait_frame_other") {
        return glintraven_wait_frame(state->other, 1000); // disarmed, a frame waits
    }
    if (call == "close") {
        return glintraven_close(s);
    }
    if (call == "group_close") {
        return glintraven_group_close(state->group);
    }
    if (call == "exit") {
        std::exit(0);
    }
    return 98;
}

size_t calling_fill(void *user, glintraven_point *points, size_t min, size_t) {
    auto *state = static_cast<calling_state *>(user);
    if (state->called.load()) {
        ++state->calls_after;
    } else if (++state->calls == 20) {
        state->called.store(true);
        int64_t start = steady_ns();
        state->result.store(call_from_fill(state));
        state->call_ns.store(steady_ns() - start);
    }
    write_lit(state, points, min);
    return min;
}

int from_fill(const char *call) {
    std::thread([] {
        std::this_thread::sleep_for(8s);
        std::printf("watchdog fired\n");
        std::fflush(stdout);
        std::_Exit(4);
    }).detach();
    calling_state state;
    state.call = call;
    state.session = open_or_die("VGR000001", nullptr);
    if (state.call == "group_close") {
        const char *serials[] = {"VGR000002"};
        say("group_open", glintraven_group_open(serials, 1, nullptr, &state.group));
    }
    if (state.call == "wait_frame_other") {
        state.other = open_or_die("VGR000002", nullptr);
        submit(state.other, 1, 100);
    }
    say("set_fill", glintraven_set_fill(state.session, calling_fill, &state));
    say("arm", glintraven_arm(state.session, 1));
    auto deadline = std::chrono::steady_clock::now() + 3s;
    while (!state.called.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(200ms);
    say("result", state.result.load());
    say("call_us", state.call_ns.load() / 1000);
    say("calls_after", static_cast<long long>(state.calls_after.load()));
    say("other_calls", static_cast<long long>(state.other_calls.load()));
    glintraven_status st = status_of(state.session);
    say("state", st.state);
    say("rate", st.rate);
    if (state.group != nullptr && state.result.load() != 0) {
        glintraven_status group_st = sized<glintraven_status>();
        say("group_status", glintraven_group_get_status(state.group, 0, &group_st));
        say("group_close", glintraven_group_close(state.group));
    }
    if (state.other != nullptr) {
        say("other_close", glintraven_close(state.other));
    }
    const int64_t closing = steady_ns();
    say("close", glintraven_close(state.session));
    say("close_us", (steady_ns() - closing) / 1000);
    return 0;
}

// A frame of 3000 points, and 150 ms on a frame that switches now, its first point far off.
int switch_now() {
    glintraven_session *s = open_or_die(nullptr, nullptr);
    say("arm", glintraven_arm(s, 1));
    submit(s, 1, 3000);
    std::this_thread::sleep_for(150ms);
    submit(s, 30, 200, GLINTRAVEN_FRAME_NOW);
    std::this_thread::sleep_for(100ms);
    print_status(s);
    say("close", glintraven_close(s));
    return 0;
}

// `frames` frames of 500 points at `fps` from a loop that waits for each to start; `wait`
// 0: a plain loop that does not.
int paced(int frames, double fps, bool wait) {
    glintraven_session *s = open_or_die(nullptr, nullptr);
    say("arm", glintraven_arm(s, 1));
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(1.0 / fps));
    auto next = std::chrono::steady_clock::now();
    int64_t longest_wait = 0;
    for (int id = 1; id <= frames; ++id) {
        if (wait) {
            const int64_t began = steady_ns();
            const int waited = glintraven_wait_frame(s, 1000);
            longest_wait = std::max(longest_wait, steady_ns() - began);
            if (waited != 0) {
                say("wait", waited);
            }
        }
        std::vector<glintraven_point> points = frame_of(id % 40 + 1, 500);
        glintraven_submit_frame(s, points.data(), points.size(), 0);
        next += period;
        std::this_thread::sleep_until(next);
    }
    say("last_wait", glintraven_wait_frame(s, 1000));
    say("longest_wait_us", longest_wait / 1000);
    print_status(s);
    say("close", glintraven_close(s));
    return 0;
}

// wait_frame's answers: none waiting, a frame waiting while disarmed (the limit), pull mode,
// a group's, a NULL session.
int wait_answers(int argc, char **argv) {
    glintraven_session *s = open_or_die(nullptr, nullptr);
    auto timed = [](const char *name, auto call) {
        const int64_t began = steady_ns();
        const int result = call();
        say(name, result);
        say((std::string(name) + "_us").c_str(), (steady_ns() - began) / 1000);
    };
    timed("none", [&] { return glintraven_wait_frame(s, 1000); });
    submit(s, 1, 100);
    timed("disarmed", [&] { return glintraven_wait_frame(s, 80); });
    std::thread arming([s] {
        std::this_thread::sleep_for(100ms);
        glintraven_arm(s, 1);
    });
    timed("armed_later", [&] { return glintraven_wait_frame(s, 1000); });
    arming.join();
    fill_state idle{}; // disarmed: never called
    say("set_fill", glintraven_set_fill(s, counting_fill, &idle));
    timed("pull", [&] { return glintraven_wait_frame(s, 1000); });
    say("null", glintraven_wait_frame(nullptr, 10));
    // A close from another thread while one waits: the wait ends with CLOSED.
    say("disarm", glintraven_arm(s, 0));
    say("frame_mode", glintraven_set_fill(s, nullptr, nullptr));
    submit(s, 2, 100);
    std::atomic<int> closed_wait{1};
    std::atomic<int64_t> closed_wait_ns{0};
    std::thread waiting([&] {
        const int64_t began = steady_ns();
        closed_wait.store(glintraven_wait_frame(s, 5000));
        closed_wait_ns.store(steady_ns() - began);
    });
    std::this_thread::sleep_for(100ms);
    say("close", glintraven_close(s));
    waiting.join();
    say("closed", closed_wait.load());
    say("closed_us", closed_wait_ns.load() / 1000);
    if (argc < 2) {
        return 0;
    }
    glintraven_group *g = nullptr;
    say("group_open", glintraven_group_open(argv, static_cast<size_t>(argc), nullptr, &g));
    std::vector<std::vector<glintraven_point>> frames;
    std::vector<const glintraven_point *> pointers;
    std::vector<size_t> counts;
    for (int i = 0; i < argc; ++i) {
        frames.push_back(frame_of(i + 1, 300));
    }
    for (auto &f : frames) {
        pointers.push_back(f.data());
        counts.push_back(f.size());
    }
    say("group_submit", glintraven_group_submit_frames(g, pointers.data(), counts.data(), 0));
    timed("group_disarmed", [&] { return glintraven_group_wait_frames(g, 80); });
    say("group_arm", glintraven_group_arm(g, 1));
    timed("group_armed", [&] { return glintraven_group_wait_frames(g, 1000); });
    std::this_thread::sleep_for(100ms);
    for (int i = 0; i < argc; ++i) {
        frames[static_cast<size_t>(i)] = frame_of(i + 11, 300); // far from the frames before
        pointers[static_cast<size_t>(i)] = frames[static_cast<size_t>(i)].data();
    }
    say("group_submit",
        glintraven_group_submit_frames(g, pointers.data(), counts.data(), GLINTRAVEN_FRAME_NOW));
    timed("group_now", [&] { return glintraven_group_wait_frames(g, 1000); });
    say("group_null", glintraven_group_wait_frames(nullptr, 10));
    say("group_close", glintraven_group_close(g));
    return 0;
}

// A timed fill of `seconds`: each call's info as "call INDEX PLAY_NS COUNT STRUCT_SIZE", its
// points numbered from the index (x its low 12 bits, y the next), and the status's estimate
// against the clock now and then.
struct timed_state {
    std::vector<std::array<long long, 4>> calls;
    uint64_t written = 0;
    // With a profile: each call a row of its own (y the call's number) from x 0 in steps of
    // 60, so that the profile's scan protection steps back from the last row's end first.
    bool rows = false;
};

size_t timed_fill(void *user, glintraven_point *points, size_t min, size_t,
                  const glintraven_fill_info *info) {
    auto *state = static_cast<timed_state *>(user);
    const auto row = static_cast<uint16_t>(state->calls.size() % 4096);
    if (state->calls.size() < state->calls.capacity()) {
        state->calls.push_back({static_cast<long long>(info->index),
                                static_cast<long long>(info->play_ns), static_cast<long long>(min),
                                static_cast<long long>(info->struct_size)});
    }
    for (size_t i = 0; i < min; ++i) {
        const uint64_t n = state->written++;
        points[i] =
            state->rows
                ? glintraven_point{static_cast<uint16_t>((i * 60) % 4096), row, 4095, 0, 1, 0}
                : glintraven_point{static_cast<uint16_t>(n % 4096),
                                   static_cast<uint16_t>((n / 4096) % 4096),
                                   4095,
                                   0,
                                   1,
                                   0};
    }
    return min;
}

// Events: each as "event DEVICE EVENT ERROR", printed by the callback. At the first arm the
// callback also calls into the session as a fill may, and tries a close.
struct event_state {
    std::atomic<glintraven_session *> session{nullptr};
    std::atomic<bool> tried{false};
    std::atomic<int> drought_from{-1}, drought_to{-1}; // fill calls that give nothing
    std::atomic<int> fill_calls{0};
};

void on_event(void *user, size_t device, int event, int error) {
    auto *state = static_cast<event_state *>(user);
    std::printf("event %zu %d %d\n", device, event, error);
    std::fflush(stdout);
    glintraven_session *s = state->session.load();
    if (event == GLINTRAVEN_EVENT_ARMED && s != nullptr && !state->tried.exchange(true)) {
        say("event_close", glintraven_close(s));
        say("event_latency", glintraven_set_latency(s, 30));
        glintraven_status st = status_of(s);
        say("event_status_state", st.state);
    }
}

size_t drought_fill(void *user, glintraven_point *points, size_t min, size_t) {
    auto *state = static_cast<event_state *>(user);
    const int call = state->fill_calls++;
    // Two droughts: calls 100..139 and 300..339 give nothing.
    if ((call >= 100 && call < 140) || (call >= 300 && call < 340)) {
        return 0;
    }
    for (size_t i = 0; i < min; ++i) {
        points[i] = glintraven_point{static_cast<uint16_t>(i), 1000, 4095, 0, 1, 0};
    }
    return min;
}

int timed(double seconds, const char *profile) {
    glintraven_options options;
    glintraven_options_init(&options);
    options.profile = profile;
    glintraven_session *s = open_or_die(nullptr, &options);
    timed_state state;
    state.rows = profile != nullptr;
    state.calls.reserve(100000);
    say("set_fill", glintraven_set_fill_timed(s, timed_fill, &state));
    say("arm", glintraven_arm(s, 1));
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(seconds));
    long long worst_ahead_us = 0, least_ahead_us = 1LL << 40;
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(7ms);
        glintraven_status st = status_of(s);
        const long long ahead = (st.next_play_ns - glintraven_now_ns()) / 1000;
        worst_ahead_us = std::max(worst_ahead_us, ahead);
        least_ahead_us = std::min(least_ahead_us, ahead);
    }
    say("disarm", glintraven_arm(s, 0));
    say("disarmed_next_play", status_of(s).next_play_ns);
    say("steady_minus_now_us", (steady_ns() - glintraven_now_ns()) / 1000);
    say("status_ahead_most_us", worst_ahead_us);
    say("status_ahead_least_us", least_ahead_us);
    print_status(s);
    for (const auto &c : state.calls) {
        std::printf("call %lld %lld %lld %lld\n", c[0], c[1], c[2], c[3]);
    }
    say("close", glintraven_close(s));
    return 0;
}

int events(const std::string &what) {
    event_state state;
    glintraven_options options;
    glintraven_options_init(&options);
    options.on_event = on_event;
    options.event_user = &state;
    glintraven_session *s = open_or_die(nullptr, &options);
    std::this_thread::sleep_for(100ms);
    state.session.store(s);
    if (what == "open") {
        // nothing more
    } else if (what == "arm" || what == "stuck") {
        submit(s, 1, 300);
        say("arm", glintraven_arm(s, 1));
        std::this_thread::sleep_for(300ms);
        say("disarm", glintraven_arm(s, 0));
    } else if (what == "underruns") {
        say("set_fill", glintraven_set_fill(s, drought_fill, &state));
        say("arm", glintraven_arm(s, 1));
        while (state.fill_calls.load() < 500) {
            std::this_thread::sleep_for(5ms);
        }
        say("disarm", glintraven_arm(s, 0));
    } else if (what == "unplug") {
        say("arm", glintraven_arm(s, 1));
        submit(s, 1, 1000);
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while ((status_of(s).state != GLINTRAVEN_STATE_STREAMING || status_of(s).reconnects == 0) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(2ms);
        }
    }
    std::this_thread::sleep_for(100ms);
    say("close", glintraven_close(s));
    return 0;
}

// An arm that the session's thread begins late (its event callback holds it) and that the
// device answers late, so that its caller gives up first; then frames to play, had it armed.
void slow_connected(void *, size_t, int event, int) {
    if (event == GLINTRAVEN_EVENT_CONNECTED) {
        std::this_thread::sleep_for(800ms);
    }
}

int late_arm() {
    glintraven_options options;
    glintraven_options_init(&options);
    options.on_event = slow_connected;
    glintraven_session *s = open_or_die(nullptr, &options);
    const int64_t start = steady_ns();
    say("arm", glintraven_arm(s, 1));
    say("arm_ms", (steady_ns() - start) / 1000000);
    submit(s, 1, 300);
    std::this_thread::sleep_for(600ms);
    say("state", status_of(s).state);
    say("close", glintraven_close(s));
    return 0;
}

// The target latency changed while frames play: the status before, after, and the buffer
// fill once it has settled at each.
int latency_change(uint32_t first, uint32_t second) {
    glintraven_options options;
    glintraven_options_init(&options);
    options.latency_ms = first;
    glintraven_session *s = open_or_die(nullptr, &options);
    submit(s, 1, 1000);
    say("arm", glintraven_arm(s, 1));
    std::this_thread::sleep_for(300ms);
    glintraven_status st = status_of(s);
    std::printf("before %.3f %.3f\n", st.target_latency_ms, st.latency_ms);
    say("set_latency", glintraven_set_latency(s, second));
    say("set_latency_refused", glintraven_set_latency(s, GLINTRAVEN_MAX_LATENCY_MS + 1));
    std::this_thread::sleep_for(400ms);
    st = status_of(s);
    std::printf("after %.3f %.3f\n", st.target_latency_ms, st.latency_ms);
    say("underruns", static_cast<long long>(st.underruns));
    say("close", glintraven_close(s));
    return 0;
}

// A group's rate changes while a frame plays on every device, each call timed; then the
// group is disarmed, timed (a stuck device: the drain times out within the call's limit).
int group_rate(int argc, char **argv) {
    std::vector<const char *> serials(argv, argv + argc);
    glintraven_options options;
    glintraven_options_init(&options);
    options.rate = 30000;
    options.latency_ms = 50;
    glintraven_group *g = nullptr;
    say("group_open", glintraven_group_open(serials.data(), serials.size(), &options, &g));
    if (g == nullptr) {
        return 3;
    }
    std::vector<glintraven_point> points = frame_of(1, 600);
    std::vector<const glintraven_point *> pointers(serials.size(), points.data());
    std::vector<size_t> counts(serials.size(), points.size());
    say("group_submit", glintraven_group_submit_frames(g, pointers.data(), counts.data(), 0));
    say("group_arm", glintraven_group_arm(g, 1));
    std::this_thread::sleep_for(200ms);
    for (int i = 0; i < 4; ++i) {
        const uint32_t rate = i % 2 == 0 ? 20000 : 30000;
        int64_t start = steady_ns();
        int result = glintraven_group_set_rate(g, rate);
        std::printf("group_set_rate %u %d %lld\n", rate, result,
                    static_cast<long long>((steady_ns() - start) / 1000000));
        std::fflush(stdout);
        std::this_thread::sleep_for(300ms);
    }
    say("refused", glintraven_group_set_rate(g, 30001));
    int64_t start = steady_ns();
    say("group_disarm", glintraven_group_arm(g, 0));
    say("group_disarm_ms", (steady_ns() - start) / 1000000);
    start = steady_ns();
    say("group_set_rate_disarmed", glintraven_group_set_rate(g, 25000));
    say("group_set_rate_disarmed_ms", (steady_ns() - start) / 1000000);
    say("group_close", glintraven_group_close(g));
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: library_probe SCENARIO [ARG...]\n");
        return 2;
    }
    std::string scenario = argv[1];
    if (scenario == "frames") {
        return frames();
    }
    if (scenario == "float") {
        return float_frame();
    }
    if (scenario == "pull") {
        return pull(0);
    }
    if (scenario == "pull-short") {
        return pull(4);
    }
    if (scenario == "latency") {
        return latency();
    }
    if (scenario == "unplug") {
        return unplug(true);
    }
    if (scenario == "unplug-no-reconnect") {
        return unplug(false);
    }
    if (scenario == "timeout" && argc > 2) {
        return timeout(argv[2]);
    }
    if (scenario == "rate") {
        return rate_change();
    }
    if (scenario == "rate-changes") {
        return rate_changes();
    }
    if (scenario == "group") {
        return group(argc - 2, argv + 2);
    }
    if (scenario == "group-info") {
        return group_info(argc - 2, argv + 2);
    }
    if (scenario == "group-once") {
        return group_once(argc - 2, argv + 2);
    }
    if (scenario == "profile" && argc > 2) {
        return profile(argv[2]);
    }
    if (scenario == "profile-disarm" && argc > 2) {
        return profile_disarm(argv[2]);
    }
    if (scenario == "exit-open") {
        return exit_open();
    }
    if (scenario == "end" && argc > 5) {
        return ending(argv[2], static_cast<uint32_t>(std::atoi(argv[3])),
                      static_cast<uint32_t>(std::atoi(argv[4])), std::atoi(argv[5]));
    }
    if (scenario == "arguments") {
        return arguments();
    }
    if (scenario == "short-target" && argc > 2) {
        return short_target(static_cast<uint32_t>(std::atoi(argv[2])));
    }
    if (scenario == "open-first") {
        return open_first();
    }
    if (scenario == "open") {
        return open_only(argc > 2 ? argv[2] : nullptr);
    }
    if (scenario == "steady" && argc > 3) {
        return steady(static_cast<uint32_t>(std::atoi(argv[2])), std::atof(argv[3]));
    }
    if (scenario == "second-session" && argc > 2) {
        return second_session(argv[2]);
    }
    if (scenario == "events" && argc > 2) {
        return events(argv[2]);
    }
    if (scenario == "latency-change" && argc > 3) {
        return latency_change(static_cast<uint32_t>(std::atoi(argv[2])),
                              static_cast<uint32_t>(std::atoi(argv[3])));
    }
    if (scenario == "late-arm") {
        return late_arm();
    }
    if (scenario == "group-rate") {
        return group_rate(argc - 2, argv + 2);
    }
    if (scenario == "from-fill" && argc > 2) {
        return from_fill(argv[2]);
    }
    if (scenario == "switch-now") {
        return switch_now();
    }
    if (scenario == "paced" && argc > 4) {
        return paced(std::atoi(argv[2]), std::atof(argv[3]), std::atoi(argv[4]) != 0);
    }
    if (scenario == "wait-answers") {
        return wait_answers(argc - 2, argv + 2);
    }
    if (scenario == "timed" && argc > 2) {
        return timed(std::atof(argv[2]), argc > 3 ? argv[3] : nullptr);
    }
    if (scenario == "list" && argc > 2) {
        return list(argv[2]);
    }
    std::fprintf(stderr, "library_probe: unknown scenario %s\n", scenario.c_str());
    return 2;
}
