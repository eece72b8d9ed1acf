#include "beam_guard.h"

#include <algorithm>
#include <cmath>

namespace glintraven_filter {

namespace {
namespace scanner = glintraven_scanner;

// How long an axis of the model takes, after a step across the whole field, until its
// error stays within `within` (field units): how long mirrors that stood anywhere take to
// meet a prediction that started from elsewhere (the difference of two responses to the
// same samples moves as the free system does).
double settling_time(const scanner::scanner_parameters &parameters, double within) {
    const double w = 2 * 3.141592653589793 * parameters.natural_hz;
    const double step = 1 / (40 * parameters.natural_hz);
    const scanner::axis_transition transition = scanner::transition_over(parameters, step);
    scanner::axis_state axis{1, 0};
    // The slowest decay of the free system is exp(-z w t) or slower for an overdamped one:
    // far more than enough to look at.
    const double horizon = 200 / (std::min(parameters.damping, 1 / parameters.damping) * w);
    double last_out = 0;
    for (double t = step; t <= horizon; t += step) {
        scanner::advance_axis(&axis, 0, transition, step, 0);
        if (std::fabs(axis.position) > within) {
            last_out = t;
        }
    }
    return last_out + step;
}
} // namespace

void beam_guard_start(beam_guard *guard, const filter_profile &profile) {
    *guard = beam_guard{};
    const bool zones = profile.has_window || !profile.mute.empty();
    guard->max = profile.dac_max;
    guard->margin = profile.zone_margin * profile.dac_max / 2;
    guard->lag = profile.zone_lag / 1e6;
    guard->predict = profile.zone_scanner > 0;
    guard->on = zones && (guard->lag > 0 || guard->predict || guard->margin > 0);
    guard->timed = guard->lag > 0 || guard->predict;
    if (guard->predict) {
        guard->scanner = scanner::scanner_defaults(profile.zone_scanner);
        // Settled to within a quarter of the margin (in field units 0..1), and at least to a
        // thousandth of the field.
        guard->settle = settling_time(guard->scanner, std::max(profile.zone_margin / 8, 1e-3));
    }
}

void beam_guard_change(beam_guard *guard, const filter_profile &before,
                       const filter_profile &profile) {
    const beam_guard running = *guard;
    beam_guard_start(guard, profile);
    guard->have_last = running.have_last;
    guard->last_x = running.last_x;
    guard->last_y = running.last_y;
    if (running.rate > 0) {
        beam_guard_rate(guard, running.rate);
    }
    const bool zones_kept = before.has_window == profile.has_window &&
                            before.window == profile.window && before.mute == profile.mute;
    guard->since_near = zones_kept && running.on ? running.since_near : 0;
    if (guard->predict && running.predict && running.on &&
        before.zone_scanner == profile.zone_scanner) {
        guard->x = running.x;
        guard->y = running.y;
        guard->started = running.started;
        guard->predicted_for = running.predicted_for;
    }
}

void beam_guard_rate(beam_guard *guard, uint32_t rate) {
    guard->rate = rate;
    guard->period = 1.0 / rate;
    if (guard->predict) {
        guard->half_step = scanner::transition_over(guard->scanner, guard->period / 2);
    }
}

bool beam_guard_blanks(beam_guard *guard, const safety_zones &zones, uint32_t x, uint32_t y,
                       bool lit) {
    if (!guard->on) {
        return false;
    }
    bool dark = false;
    // The commanded path: the move from the last sample written to this one.
    const double from_x = guard->have_last ? guard->last_x : x;
    const double from_y = guard->have_last ? guard->last_y : y;
    if (move_near_zones(zones, from_x, from_y, x, y, guard->margin)) {
        guard->since_near = 0;
        dark = true;
    } else if (guard->since_near < guard->lag) {
        dark = true;
    }
    guard->have_last = true;
    guard->last_x = x;
    guard->last_y = y;
    if (!guard->timed) {
        return lit && dark; // the margin alone
    }
    if (guard->period == 0) {
        // No rate yet: neither the lag nor the mirrors can be told in time.
        guard->since_near = 0;
        return lit;
    }
    guard->since_near += guard->period;
    if (guard->predict) {
        const double target_x = x / guard->max, target_y = y / guard->max;
        if (!guard->started) {
            guard->x = {target_x, 0};
            guard->y = {target_y, 0};
            guard->started = true;
        }
        // The mirrors over the sample's period, in two halves.
        double at_x = guard->x.position * guard->max, at_y = guard->y.position * guard->max;
        for (int half = 0; half < 2; ++half) {
            scanner::advance_axis(&guard->x, target_x, guard->half_step, guard->period / 2, 0);
            scanner::advance_axis(&guard->y, target_y, guard->half_step, guard->period / 2, 0);
            const double next_x = guard->x.position * guard->max;
            const double next_y = guard->y.position * guard->max;
            if (lit && !dark && move_near_zones(zones, at_x, at_y, next_x, next_y, guard->margin)) {
                dark = true;
            }
            at_x = next_x;
            at_y = next_y;
        }
        if (guard->predicted_for < guard->settle) {
            dark = true;
        }
        guard->predicted_for += guard->period;
    }
    return lit && dark;
}

} // namespace glintraven_filter
