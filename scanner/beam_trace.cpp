#include "beam_trace.h"

#include <cmath>

namespace glintraven_scanner {

namespace {
// std::hypot guards against overflow that these magnitudes never reach, at several
// times the cost.
double length(double x, double y) {
    return std::sqrt(x * x + y * y);
}

// Steps of at most 1/32 of the natural period: short enough to trace the path's curve
// and to time the beam's excursions, a few per sample period at the usual rates.
constexpr double steps_per_natural_period = 32;
// Idle time beyond this many natural periods changes nothing visible once the beam has
// come to rest; it is cut there.
constexpr double settle_periods = 200;
} // namespace

beam_trace::beam_trace(const scanner_parameters &parameters, double x, double y)
    : parameters_(parameters), max_step_s_(1 / (steps_per_natural_period * parameters.natural_hz)),
      max_speed_(parameters.slew * 1000), x_{x, 0}, y_{y, 0}, target_x_(x), target_y_(y),
      x_at_play_(x), y_at_play_(y) {}

const axis_transition &beam_trace::transition(double seconds) {
    if (seconds != cached_seconds_) {
        cached_ = transition_over(parameters_, seconds);
        cached_seconds_ = seconds;
    }
    return cached_;
}

void beam_trace::hold(double seconds, bool playing, double start_s) {
    if (seconds <= 0) {
        return;
    }
    const int steps = static_cast<int>(std::ceil(seconds / max_step_s_ - 1e-9));
    const double step_s = seconds / steps;
    const axis_transition &step = transition(step_s);
    const double off2 = beam_figures::off_distance * beam_figures::off_distance;
    auto off_target = [&] {
        double dx = x_.position - target_x_;
        double dy = y_.position - target_y_;
        return dx * dx + dy * dy > off2;
    };
    bool off_before = off_target();
    for (int i = 0; i < steps; ++i) {
        const double x0 = x_.position;
        const double y0 = y_.position;
        advance_axis(&x_, target_x_, step, step_s, max_speed_);
        advance_axis(&y_, target_y_, step, step_s, max_speed_);
        if (sink_) {
            sink_(
                {x0, y0, x_.position, y_.position, step_s, light_, start_s + i * step_s, playing});
        }
        const double speed = length(x_.speed, y_.speed) / 1e3;
        const double acceleration = length(axis_acceleration(parameters_, x_, target_x_),
                                           axis_acceleration(parameters_, y_, target_y_)) /
                                    1e6;
        figures_.peak_speed = std::fmax(figures_.peak_speed, speed);
        figures_.peak_acceleration = std::fmax(figures_.peak_acceleration, acceleration);
        bool off_after = off_target();
        if (playing) {
            // The share of the step spent off target, from its two ends.
            figures_.off_seconds += step_s * ((off_before ? 0.5 : 0) + (off_after ? 0.5 : 0));
            figures_.playing_seconds += step_s;
        }
        off_before = off_after;
    }
}

void beam_trace::play(int64_t time_ns, double period_s, double x, double y, beam_light light) {
    if (started_ && time_ns > period_end_ns_) {
        const double idle_s = static_cast<double>(time_ns - period_end_ns_) / 1e9;
        const double idle_limit = settle_periods / parameters_.natural_hz;
        const double idle_start_s = static_cast<double>(period_end_ns_) / 1e9;
        hold(std::fmin(idle_s, idle_limit), false, idle_start_s);
        if (idle_s > idle_limit && sink_) {
            // At rest by now: the rest of the idle time lights one spot.
            sink_({x_.position, y_.position, x_.position, y_.position, idle_s - idle_limit, light_,
                   idle_start_s + idle_limit, false});
        }
    }
    started_ = true;
    x_at_play_ = x_.position;
    y_at_play_ = y_.position;
    speed_at_play_ = length(x_.speed, y_.speed) / 1e3;
    target_x_ = x;
    target_y_ = y;
    light_ = light;
    // The acceleration peaks as a new value is applied: take it there too.
    const double acceleration = length(axis_acceleration(parameters_, x_, target_x_),
                                       axis_acceleration(parameters_, y_, target_y_)) /
                                1e6;
    figures_.peak_acceleration = std::fmax(figures_.peak_acceleration, acceleration);
    hold(period_s, true, static_cast<double>(time_ns) / 1e9);
    period_end_ns_ = time_ns + static_cast<int64_t>(std::llround(period_s * 1e9));
}

} // namespace glintraven_scanner
