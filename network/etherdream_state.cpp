/*
 * Keeps three positions in one stream of points: received from the client, handed on to the
 * output, and played by the clock. While playing, played never passes handed on, and handed on
 * never passes received. etherdream_apply adds points and switches states, etherdream_take_point
 * moves points to the output, and etherdream_advance moves the clock after them. Underflow, stop,
 * emergency stop and disconnect all end in stop_playback. Nothing here locks, so threads sharing a
 * state must take turns.
 */
#include "etherdream_state.h"

#include <algorithm>
#include <cmath>

namespace glintraven_etherdream {

namespace {
// Zero is refused because etherdream_advance divides by the clock's rate.
bool rate_acceptable(const etherdream_state &state, uint32_t rate) {
    return rate >= 1 && rate <= state.settings.max_rate;
}

uint64_t played_points(const etherdream_state &state);

// Playback ends: back to idle with the buffer dropped (what was played stays counted);
// `flag` says why.
void stop_playback(etherdream_state *state, uint16_t flag) {
    // Lowering received to what was played empties the buffer as reported yet keeps the count: 500
    // received and 320.4 played leave both at 320, so fullness is 0 and the point count 320. This
    // must come before clock_played is overwritten, as played_points reads it.
    state->received = std::min(played_points(*state), state->received);
    state->clock_played = static_cast<double>(state->received);
    state->playback = etherdream_playback_idle;
    // Only the shutter bit is cleared; flags set earlier stay visible until the next prepare.
    state->playback_flags = static_cast<uint16_t>(
        (state->playback_flags & ~etherdream_playback_flag_shutter_open) | flag);
    state->pending.clear();
    state->queued_rates.clear();
    state->clock_changes.clear();
}

uint64_t played_points(const etherdream_state &state) {
    // A hair of tolerance, so that sums of exact fractions count their last point.
    return static_cast<uint64_t>(std::floor(state.clock_played + 1e-6));
}
} // namespace

void etherdream_reset(etherdream_state *state, const etherdream_settings &settings) {
    *state = etherdream_state{};
    // Assigned after the wipe, which also put the settings back to their defaults.
    state->settings = settings;
}

bool etherdream_advance(etherdream_state *state, int64_t now_ns) {
    if (state->playback != etherdream_playback_playing) {
        // The time reference follows along outside playback, so time spent idle or prepared is
        // never counted as played.
        state->clock_ns = now_ns;
        return false;
    }
    // A time at or before the last one counts as no time passed, so the clock never runs
    // backwards.
    double seconds =
        now_ns > state->clock_ns ? static_cast<double>(now_ns - state->clock_ns) / 1e9 : 0;
    state->clock_ns = now_ns;
    // Only what the output has taken plays: a point still waiting behind a stalled output
    // is not played by the clock, or the buffer would seem to run dry the moment the output
    // takes the last of them in a burst.
    const auto handed_on = static_cast<double>(state->handed_on);
    // Walks the elapsed time in stretches of constant rate. At 1000 points per second with a
    // change to 2000 at point 10 and 30 points handed on, 15 ms plays 10 points in the first 10 ms
    // and 10 more in the remaining 5, ending at 20.
    for (;;) {
        while (!state->clock_changes.empty() &&
               static_cast<double>(state->clock_changes.front().at) <= state->clock_played) {
            state->clock_rate = state->clock_changes.front().rate;
            state->clock_changes.pop_front();
        }
        double limit = state->clock_changes.empty()
                           ? handed_on
                           : static_cast<double>(state->clock_changes.front().at);
        double needed = (limit - state->clock_played) / state->clock_rate;
        if (needed > seconds) {
            state->clock_played += seconds * state->clock_rate;
            break;
        }
        state->clock_played = limit;
        seconds -= needed;
        // The clock has caught up with the output; the time left over is dropped, not saved for
        // points handed on later.
        if (state->clock_changes.empty()) {
            break;
        }
    }
    // Both conditions are needed: with points still pending, the clock has merely caught up with
    // the output and waits for it.
    if (state->clock_played >= handed_on && state->pending.empty()) {
        stop_playback(state, etherdream_playback_flag_underflow);
        ++state->underflows;
        return true;
    }
    return false;
}

uint32_t etherdream_fullness(const etherdream_state &state) {
    uint64_t played = std::min(played_points(state), state.received);
    return static_cast<uint32_t>(
        std::min<uint64_t>(state.received - played, state.settings.capacity));
}

etherdream_status etherdream_current_status(const etherdream_state &state) {
    etherdream_status status;
    status.light_engine_state = state.light_engine;
    status.light_engine_flags = state.light_engine_flags;
    status.playback_state = state.playback;
    status.playback_flags = state.playback_flags;
    // Fits 16 bits because fullness is capped at the capacity, itself a 16-bit value.
    status.buffer_fullness = static_cast<uint16_t>(etherdream_fullness(state));
    // While playing, the rate the clock plays at now, not that of the last point handed on.
    status.point_rate = state.playback == etherdream_playback_playing    ? state.clock_rate
                        : state.playback == etherdream_playback_prepared ? state.rate
                                                                         : 0;
    status.point_count = static_cast<uint32_t>(std::min(played_points(state), state.received));
    return status;
}

etherdream_outcome etherdream_apply(etherdream_state *state, const etherdream_command &command,
                                    int64_t now_ns) {
    etherdream_outcome outcome;
    // Advancing first lets the checks below see an underflow that is due by now: data arriving
    // just after the buffer ran dry finds playback idle and is refused.
    outcome.go_dark = etherdream_advance(state, now_ns);
    const bool stopped = state->light_engine == etherdream_light_emergency_stop;
    const bool idle = state->playback == etherdream_playback_idle;
    // Changes the outcome in place, so a go_dark set by that underflow survives a refusal.
    auto refuse = [&outcome](uint8_t response) {
        outcome.response = response;
        outcome.refused = true;
        return outcome;
    };
    // These commands are handled first because they are answered even during an emergency stop.
    switch (command.kind) {
    case etherdream_command_kind::ping:
        return outcome;
    case etherdream_command_kind::emergency_stop:
        state->light_engine = etherdream_light_emergency_stop;
        state->light_engine_flags |= etherdream_light_flag_stop_by_command;
        // When already idle, the flags telling how the last stream ended are left alone; darkness
        // is requested either way.
        if (!idle) {
            stop_playback(state, etherdream_playback_flag_emergency_stop);
        }
        outcome.go_dark = true;
        return outcome;
    case etherdream_command_kind::clear_emergency_stop:
        if (!stopped) {
            return refuse(etherdream_nak_invalid);
        }
        state->light_engine = etherdream_light_ready;
        state->light_engine_flags = 0;
        return outcome;
    case etherdream_command_kind::stop:
        if (idle) {
            return refuse(etherdream_nak_invalid);
        }
        stop_playback(state, 0);
        outcome.go_dark = true;
        return outcome;
    default:
        break;
    }
    // Everything else would lead to light: refused while the emergency stop holds.
    if (stopped) {
        return refuse(etherdream_nak_stop_condition);
    }
    switch (command.kind) {
    case etherdream_command_kind::prepare:
        if (!idle) {
            return refuse(etherdream_nak_invalid);
        }
        state->playback = etherdream_playback_prepared;
        state->playback_flags = 0;
        state->rate = 0;
        state->pending.clear();
        state->queued_rates.clear();
        state->clock_changes.clear();
        state->received = 0;
        // stop_playback leaves handed_on as it was, so the positions are brought back into step
        // here for the new stream.
        state->handed_on = 0;
        state->clock_played = 0;
        return outcome;
    case etherdream_command_kind::begin:
        // Requiring a received point also keeps playback from underflowing at its very first
        // advance.
        if (state->playback != etherdream_playback_prepared || state->received == 0 ||
            !rate_acceptable(*state, command.rate)) {
            return refuse(etherdream_nak_invalid);
        }
        state->playback = etherdream_playback_playing;
        state->playback_flags |= etherdream_playback_flag_shutter_open;
        state->rate = command.rate;
        state->clock_rate = command.rate;
        state->clock_played = 0;
        state->clock_ns = now_ns;
        return outcome;
    case etherdream_command_kind::update:
        if (idle || !rate_acceptable(*state, command.rate)) {
            return refuse(etherdream_nak_invalid);
        }
        state->rate = command.rate;
        if (state->playback == etherdream_playback_playing) {
            // Points already handed on keep their old rate. With 200 handed on, the clock plays
            // points 0 to 199 as before and switches at 200, the next to be taken.
            state->clock_changes.push_back({state->handed_on, command.rate});
        } else {
            state->clock_rate = command.rate;
        }
        return outcome;
    case etherdream_command_kind::queue_rate:
        if (idle || !rate_acceptable(*state, command.rate)) {
            return refuse(etherdream_nak_invalid);
        }
        if (state->queued_rates.size() >= etherdream_rate_queue_max) {
            return refuse(etherdream_nak_full);
        }
        state->queued_rates.push_back(command.rate);
        return outcome;
    case etherdream_command_kind::data:
        if (idle) {
            return refuse(etherdream_nak_invalid);
        }
        // Fullness never exceeds the capacity, so the subtraction cannot wrap. A batch is taken
        // whole or not at all: with capacity 1800 and 1500 held, 300 points fit and 301 are
        // refused.
        if (command.point_count > state->settings.capacity - etherdream_fullness(*state)) {
            return refuse(etherdream_nak_full);
        }
        for (uint16_t i = 0; i < command.point_count; ++i) {
            // Reads 18 bytes per point, so command.points must hold point_count packed points for
            // the length of this call.
            state->pending.push_back(unpack_point(command.points + i * etherdream_point_size));
        }
        state->received += command.point_count;
        outcome.points_taken = command.point_count;
        return outcome;
    default:
        return outcome;
    }
}

bool etherdream_take_point(etherdream_state *state, etherdream_output_point *out) {
    if (state->playback != etherdream_playback_playing || state->pending.empty()) {
        return false;
    }
    out->point = state->pending.front();
    state->pending.pop_front();
    out->rate_from_queue = false;
    if ((out->point.control & etherdream_control_rate_change) != 0) {
        // With no rate queued, the point plays at the current rate and the miss is only counted.
        if (state->queued_rates.empty()) {
            ++state->rate_bits_without_rate;
        } else {
            state->rate = state->queued_rates.front();
            state->queued_rates.pop_front();
            // Recorded before handed_on is raised, so the change lands on this point's own index;
            // the new rate then holds for the points after it too.
            state->clock_changes.push_back({state->handed_on, state->rate});
            out->rate_from_queue = true;
        }
    }
    out->rate = state->rate;
    ++state->handed_on;
    return true;
}

void etherdream_disconnect(etherdream_state *state) {
    // The light engine is untouched, so an emergency stop outlasts the disconnect until it is
    // cleared or the state is reset.
    stop_playback(state, 0);
}

} // namespace glintraven_etherdream
