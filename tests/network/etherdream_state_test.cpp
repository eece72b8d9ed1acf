// The DAC's state machines and its point clock for one connection, driven command by
// command at chosen times.
#include "etherdream_state.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
using namespace glintraven_etherdream;

// The tests pass every time by hand as nanoseconds, so 500 * ms is half a second on the state's
// clock and no test has to sleep.
constexpr int64_t ms = 1000000; // nanoseconds

// The byte is passed apart from the kind because one kind can arrive under two bytes: the
// emergency stop test sends both 0xFF and 0x00. Fields not set here keep the command's defaults,
// and data() fills in the point fields afterwards.
etherdream_command simple(etherdream_command_kind kind, uint8_t byte, uint32_t rate = 0) {
    etherdream_command command;
    command.kind = kind;
    command.byte = byte;
    command.rate = rate;
    return command;
}

etherdream_command prepare() {
    return simple(etherdream_command_kind::prepare, 'p');
}
etherdream_command begin(uint32_t rate) {
    return simple(etherdream_command_kind::begin, 'b', rate);
}
etherdream_command update(uint32_t rate) {
    return simple(etherdream_command_kind::update, 'u', rate);
}
etherdream_command queue_rate(uint32_t rate) {
    return simple(etherdream_command_kind::queue_rate, 'q', rate);
}
etherdream_command stop() {
    return simple(etherdream_command_kind::stop, 's');
}
etherdream_command emergency_stop() {
    return simple(etherdream_command_kind::emergency_stop, 0xFF);
}
etherdream_command clear() {
    return simple(etherdream_command_kind::clear_emergency_stop, 'c');
}
etherdream_command ping() {
    return simple(etherdream_command_kind::ping, '?');
}

// A data command over points kept in `storage`: point i at x = first + i, the rate-change
// bit on the points listed in `rate_bits`.
etherdream_command data(std::vector<uint8_t> *storage, uint16_t count, int16_t first = 0,
                        const std::vector<uint16_t> &rate_bits = {}) {
    // The vector is emptied and refilled on each call, so a command built earlier over the same
    // storage must already have been applied. The tests share one vector and keep to this by
    // applying each data command at once.
    storage->clear();
    for (uint16_t i = 0; i < count; ++i) {
        etherdream_point point;
        point.x = static_cast<int16_t>(first + i);
        point.r = 65535;
        for (uint16_t bit : rate_bits) {
            point.control |= bit == i ? etherdream_control_rate_change : 0;
        }
        auto packed = pack_point(point);
        storage->insert(storage->end(), packed.begin(), packed.end());
    }
    etherdream_command command = simple(etherdream_command_kind::data, 'd');
    command.point_count = count;
    // Taken only after the last insert, since a growing vector can move its bytes and leave an
    // earlier pointer dangling. The storage must outlive the command.
    command.points = storage->data();
    return command;
}

struct fixture : ::testing::Test {
    etherdream_state state;
    std::vector<uint8_t> points;
    // Room for 1800 points and a highest rate of 30000. The tests lean on both numbers: 1800
    // waiting points are a full buffer, and 30001 is the first rate refused.
    fixture() { etherdream_reset(&state, {1800, 30000}); }

    // Keeps only the response byte. A test that also needs go_dark calls etherdream_apply itself.
    // Leaving out `now` applies the command at time 0.
    uint8_t apply(const etherdream_command &command, int64_t now = 0) {
        return etherdream_apply(&state, command, now).response;
    }
    // Hands on every point that waits; returns them.
    std::vector<etherdream_output_point> take_all() {
        // Taking points moves no time forward. That lets a test hand everything on first and then
        // choose how far the clock has played.
        std::vector<etherdream_output_point> taken;
        etherdream_output_point point;
        while (etherdream_take_point(&state, &point)) {
            taken.push_back(point);
        }
        return taken;
    }
};

using etherdream_state_machine = fixture;

// One walk through idle, prepared, playing and back to idle, in which each expectation relies on
// the state left by the command before it. A refused command must change nothing, so the counters
// and the playback state are checked between the steps.
TEST_F(etherdream_state_machine, commands_in_the_wrong_state_are_invalid) {
    // Idle: only prepare, ping and the emergency stop commands make sense.
    EXPECT_EQ(apply(begin(30000)), 'I');
    EXPECT_EQ(apply(update(30000)), 'I');
    EXPECT_EQ(apply(queue_rate(30000)), 'I');
    EXPECT_EQ(apply(data(&points, 1)), 'I');
    EXPECT_EQ(apply(stop()), 'I');
    EXPECT_EQ(apply(clear()), 'I');
    EXPECT_EQ(apply(ping()), 'a');
    EXPECT_EQ(state.received, 0u);
    // Prepared: begin needs data; prepare again is invalid.
    EXPECT_EQ(apply(prepare()), 'a');
    EXPECT_EQ(state.playback, etherdream_playback_prepared);
    EXPECT_EQ(apply(prepare()), 'I');
    EXPECT_EQ(apply(begin(30000)), 'I');
    EXPECT_EQ(apply(data(&points, 10)), 'a');
    // Rates of 0 or above the maximum are invalid for begin, update and queue.
    EXPECT_EQ(apply(begin(0)), 'I');
    EXPECT_EQ(apply(begin(30001)), 'I');
    EXPECT_EQ(apply(update(30001)), 'I');
    EXPECT_EQ(apply(queue_rate(30001)), 'I');
    EXPECT_EQ(state.playback, etherdream_playback_prepared);
    // The highest rate itself is allowed. This begin succeeds where the one before the data did
    // not, because ten points now wait.
    EXPECT_EQ(apply(begin(30000)), 'a');
    EXPECT_EQ(state.playback, etherdream_playback_playing);
    EXPECT_EQ(apply(begin(30000)), 'I');
    EXPECT_EQ(apply(prepare()), 'I');
    EXPECT_EQ(apply(stop()), 'a');
    EXPECT_EQ(state.playback, etherdream_playback_idle);
    EXPECT_TRUE(state.pending.empty());
    EXPECT_EQ(etherdream_fullness(state), 0u); // the buffer is dropped
}

TEST_F(etherdream_state_machine, fullness_follows_the_point_clock_from_begin) {
    apply(prepare());
    apply(data(&points, 1000));
    EXPECT_EQ(etherdream_fullness(state), 1000u);
    etherdream_advance(&state, 500 * ms); // the clock does not run before begin
    EXPECT_EQ(etherdream_fullness(state), 1000u);
    // The clock starts at the time of begin, here 1000 ms. At 1030 ms it has run for 30 ms, which
    // at 10000 points per second is 300 points played, leaving 1000 - 300 = 700.
    apply(begin(10000), 1000 * ms);
    take_all(); // handed on: still counted until the clock has played them
    etherdream_advance(&state, 1030 * ms);
    EXPECT_EQ(etherdream_fullness(state), 700u);
    etherdream_status status = etherdream_current_status(state);
    EXPECT_EQ(status.point_count, 300u);
    EXPECT_EQ(status.point_rate, 10000u);
    EXPECT_EQ(status.playback_flags, etherdream_playback_flag_shutter_open);
    // Beyond the free room nothing is taken.
    EXPECT_EQ(apply(data(&points, 1101), 1030 * ms), 'F');
    EXPECT_EQ(state.received, 1000u);
    // With 700 points held there is room for 1800 - 700 = 1100. A command for 1101 is refused
    // whole, not cut to fit, which is why the received count stays at 1000. Exactly 1100 fill the
    // buffer, and then even a single point gets 'F'.
    EXPECT_EQ(apply(data(&points, 1100), 1030 * ms), 'a');
    EXPECT_EQ(etherdream_fullness(state), 1800u);
    EXPECT_EQ(apply(data(&points, 1), 1030 * ms), 'F');
}

TEST_F(etherdream_state_machine, points_not_yet_handed_on_keep_the_buffer_from_running_dry) {
    apply(prepare());
    apply(data(&points, 100));
    apply(begin(1000), 0);
    // The output takes 40 and then stalls for a second: the clock plays those 40 and
    // waits for the rest.
    etherdream_output_point point;
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(etherdream_take_point(&state, &point));
    }
    EXPECT_FALSE(etherdream_advance(&state, 1000 * ms));
    EXPECT_EQ(etherdream_fullness(state), 60u);
    // Then it takes them in a burst: they play from then on, at the rate.
    EXPECT_EQ(take_all().size(), 60u);
    EXPECT_FALSE(etherdream_advance(&state, 1030 * ms));
    EXPECT_EQ(etherdream_fullness(state), 30u);
    EXPECT_EQ(state.playback, etherdream_playback_playing);
    EXPECT_TRUE(etherdream_advance(&state, 1060 * ms));
    EXPECT_EQ(state.playback, etherdream_playback_idle);
    EXPECT_EQ(etherdream_current_status(state).playback_flags, etherdream_playback_flag_underflow);
    EXPECT_EQ(state.underflows, 1u);
    // Prepare clears the flag.
    EXPECT_EQ(apply(prepare(), 1002 * ms), 'a');
    EXPECT_EQ(etherdream_current_status(state).playback_flags, 0);
}

TEST_F(etherdream_state_machine, underflow_comes_when_the_clock_has_played_the_last_point) {
    apply(prepare());
    apply(data(&points, 100));
    apply(begin(1000), 0);
    take_all();
    // At 1000 points per second 99 ms play 99 points, so one is left and playback goes on. The
    // ping at 100 ms moves the clock over the last one before it is answered, and the underflow
    // shows in its outcome.
    EXPECT_FALSE(etherdream_advance(&state, 99 * ms));
    EXPECT_EQ(etherdream_fullness(state), 1u);
    // The response to a command at that time reports it already.
    etherdream_outcome outcome = etherdream_apply(&state, ping(), 100 * ms);
    EXPECT_TRUE(outcome.go_dark);
    EXPECT_EQ(etherdream_current_status(state).playback_state, etherdream_playback_idle);
    // After an underflow the state is idle, so more data alone cannot resume the show; a new
    // prepare has to come first.
    EXPECT_EQ(apply(data(&points, 1), 101 * ms), 'I');
}

TEST_F(etherdream_state_machine, queued_rates_are_taken_by_the_points_that_carry_the_bit) {
    apply(prepare());
    EXPECT_EQ(apply(queue_rate(2000)), 'a');
    EXPECT_EQ(apply(queue_rate(4000)), 'a');
    // Rates leave the queue in the order they were queued: point 100 carries the first bit and
    // takes 2000, point 200 carries the second and takes 4000. Both rates were queued before any
    // data, which the prepared state allows.
    apply(data(&points, 300, 0, {100, 200}));
    apply(begin(1000), 0);
    std::vector<etherdream_output_point> taken = take_all();
    ASSERT_EQ(taken.size(), 300u);
    EXPECT_EQ(taken[99].rate, 1000u);
    EXPECT_FALSE(taken[99].rate_from_queue);
    EXPECT_EQ(taken[100].rate, 2000u);
    EXPECT_TRUE(taken[100].rate_from_queue);
    EXPECT_EQ(taken[199].rate, 2000u);
    EXPECT_EQ(taken[200].rate, 4000u);
    EXPECT_TRUE(taken[200].rate_from_queue);
    EXPECT_EQ(taken[299].rate, 4000u);
    // The clock: 100 points at 1000/s (100 ms), 100 at 2000/s (50 ms), then 4000/s.
    etherdream_advance(&state, 150 * ms);
    EXPECT_EQ(etherdream_fullness(state), 100u);
    // Ten more milliseconds at 4000 per second play 40 points, so 100 - 40 = 60 remain.
    etherdream_advance(&state, 160 * ms);
    EXPECT_EQ(etherdream_fullness(state), 60u);
    EXPECT_EQ(etherdream_current_status(state).point_rate, 4000u);
    // A bit with no rate queued plays on at the rate it has.
    apply(data(&points, 2, 0, {0}), 160 * ms);
    taken = take_all();
    EXPECT_EQ(taken[0].rate, 4000u);
    EXPECT_EQ(state.rate_bits_without_rate, 1u);
}

TEST_F(etherdream_state_machine, the_rate_queue_has_a_bound) {
    apply(prepare());
    // Prepare has to come first, because an idle state answers 'I' to a queued rate. The loop
    // fills the queue exactly to its bound, so the next rate is the first to get 'F'.
    for (size_t i = 0; i < etherdream_rate_queue_max; ++i) {
        ASSERT_EQ(apply(queue_rate(1000)), 'a');
    }
    EXPECT_EQ(apply(queue_rate(1000)), 'F');
}

TEST_F(etherdream_state_machine, update_changes_the_rate_for_the_points_handed_on_after_it) {
    apply(prepare());
    apply(data(&points, 200));
    apply(begin(1000), 0);
    etherdream_output_point point;
    // These 100 points are handed on at 1000 before the update arrives and keep that rate, even
    // though the clock has not yet played any of them. Only the other 100 get 2000.
    for (int i = 0; i < 100; ++i) {
        etherdream_take_point(&state, &point);
    }
    EXPECT_EQ(apply(update(2000), 0), 'a');
    std::vector<etherdream_output_point> taken = take_all();
    EXPECT_EQ(taken.front().rate, 2000u);
    etherdream_advance(&state, 125 * ms); // 100 points in 100 ms, then 50 in 25 ms
    EXPECT_EQ(etherdream_fullness(state), 50u);
}

TEST_F(etherdream_state_machine, emergency_stop_latches_until_cleared) {
    apply(prepare());
    apply(data(&points, 10));
    apply(begin(1000));
    // Applied directly, because the fixture's apply would lose go_dark.
    etherdream_outcome outcome = etherdream_apply(&state, emergency_stop(), 0);
    EXPECT_EQ(outcome.response, 'a');
    EXPECT_TRUE(outcome.go_dark);
    etherdream_status status = etherdream_current_status(state);
    EXPECT_EQ(status.light_engine_state, etherdream_light_emergency_stop);
    EXPECT_EQ(status.light_engine_flags, etherdream_light_flag_stop_by_command);
    EXPECT_EQ(status.playback_state, etherdream_playback_idle);
    EXPECT_EQ(status.playback_flags, etherdream_playback_flag_emergency_stop);
    EXPECT_TRUE(state.pending.empty());
    // Whatever would give light is refused while it holds; the stop itself is repeatable.
    EXPECT_EQ(apply(prepare()), '!');
    EXPECT_EQ(apply(begin(1000)), '!');
    EXPECT_EQ(apply(data(&points, 1)), '!');
    EXPECT_EQ(apply(queue_rate(1000)), '!');
    EXPECT_EQ(apply(update(1000)), '!');
    // Stop is answered 'I' and not '!': it would give no light, and playback is already idle.
    EXPECT_EQ(apply(stop()), 'I');
    EXPECT_EQ(apply(simple(etherdream_command_kind::emergency_stop, 0x00)), 'a');
    EXPECT_EQ(apply(clear()), 'a');
    EXPECT_EQ(etherdream_current_status(state).light_engine_state, etherdream_light_ready);
    EXPECT_EQ(etherdream_current_status(state).light_engine_flags, 0);
    // Clearing is valid only while the stop holds, so a second clear is refused. Clearing does not
    // bring the show back either; it has to start again from prepare.
    EXPECT_EQ(apply(clear()), 'I');
    EXPECT_EQ(apply(prepare()), 'a');
}

TEST_F(etherdream_state_machine, a_disconnect_drops_everything_and_a_reset_starts_ready) {
    apply(prepare());
    apply(data(&points, 10));
    apply(begin(1000));
    apply(emergency_stop());
    etherdream_disconnect(&state);
    EXPECT_EQ(state.playback, etherdream_playback_idle);
    etherdream_reset(&state, {1800, 30000});
    // Comparing the whole status also proves that the reset lifts the emergency stop, which was
    // still latched when the connection ended.
    EXPECT_EQ(etherdream_current_status(state), etherdream_status{});
}
} // namespace
