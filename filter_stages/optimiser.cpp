#include "optimiser.h"

#include <algorithm>
#include <cmath>

using namespace glintraven_stream;

namespace glintraven_filter {

namespace {
constexpr double pi = 3.14159265358979323846;
constexpr double damping = 0.7;         // the scanner model's
constexpr double overshoot_reach = 1.4; // the step response's envelope, times the step
constexpr double settle_cap_ms = 3;     // the longest dark settle at one place
constexpr uint32_t samples_cap = 1024;  // the most samples added at one place, at any rate
constexpr uint32_t steps_cap = 128;     // the most steps a lit move is cut into
constexpr double sharp_turn = pi / 3;   // radians: past it, a corner waits for the speed too
constexpr double thin_share = 0.5;      // a thinned run spans at most this share of a step
constexpr uint32_t thin_run_cap = std::tuple_size_v<decltype(scan_optimiser::dropped)>;

bool lit(const stream_sample &sample, bool dark) {
    return !dark && sample_is_lit(sample);
}

bool same_values(const stream_sample &a, const stream_sample &b) {
    return a.a == b.a && a.b == b.b && a.c == b.c && a.d == b.d;
}

bool same_place(const stream_sample &a, const stream_sample &b) {
    return a.x == b.x && a.y == b.y;
}

void blank(stream_sample *sample) {
    sample->a = sample->b = sample->c = sample->d = 0;
}

double distance(const scan_optimiser &o, const stream_sample &a, const stream_sample &b) {
    const double dx = (double(a.x) - b.x) / o.dac_max;
    const double dy = (double(a.y) - b.y) / o.dac_max;
    return std::sqrt(dx * dx + dy * dy);
}

// The time the beam needs to come from `error` off its target to within the tolerance.
double settle_time(const scan_optimiser &o, double error) {
    return error > o.rules.tolerance ? std::log(error / o.rules.tolerance) / o.decay : 0;
}

uint32_t samples_for(const scan_optimiser &o, double seconds, uint32_t cap) {
    const double samples = std::ceil(seconds * o.rate - 1e-9);
    return samples <= 0 ? 0 : static_cast<uint32_t>(std::min<double>(samples, cap));
}

uint32_t settle_cap(const scan_optimiser &o) {
    return static_cast<uint32_t>(std::min<double>(samples_cap, settle_cap_ms * o.rate / 1000));
}

void send(scan_optimiser *o, const stream_sample &sample, bool dark, optimise_sink *out) {
    out->point(sample, dark);
    if (o->rating != 0) {
        const double period = 1 / o->rate;
        glintraven_scanner::advance_axis(&o->beam_x, double(sample.x) / o->dac_max, o->model_step,
                                         period, 0);
        glintraven_scanner::advance_axis(&o->beam_y, double(sample.y) / o->dac_max, o->model_step,
                                         period, 0);
    }
    o->out_lit = lit(sample, dark);
    if (!o->out_lit) {
        o->settle_left = std::max(0.0, o->settle_left - 1 / o->rate);
    }
    o->out_last = sample;
}

void send_copies(scan_optimiser *o, const stream_sample &sample, bool dark, uint32_t count,
                 optimise_sink *out) {
    for (uint32_t i = 0; i < count; ++i) {
        send(o, sample, dark, out);
    }
}

// How far the modelled beam is from `p`, and how far its speed would carry it besides.
double beam_off(const scan_optimiser &o, const stream_sample &p) {
    return std::hypot(o.beam_x.position - double(p.x) / o.dac_max,
                      o.beam_y.position - double(p.y) / o.dac_max);
}
double beam_reach(const scan_optimiser &o, const stream_sample &p) {
    return beam_off(o, p) + std::hypot(o.beam_x.speed, o.beam_y.speed) / o.omega;
}

// Sends copies of `sample` while the modelled beam is farther than `tolerance` off it
// (`reach`: counting how far its speed carries it), at most `cap`.
void send_until_near(scan_optimiser *o, const stream_sample &sample, bool dark,
                     const stream_sample &target, double tolerance, bool reach, uint32_t cap,
                     optimise_sink *out) {
    for (uint32_t i = 0; i < cap; ++i) {
        const double off = reach ? beam_reach(*o, target) : beam_off(*o, target);
        if (off <= tolerance) {
            return;
        }
        send(o, sample, dark, out);
    }
}

// The move from the last sample sent to `p`, then `p`.
void send_move(scan_optimiser *o, const stream_sample &p, bool dark, optimise_sink *out) {
    const stream_sample q = o->out_last;
    o->thinned = 0;
    const double length = distance(*o, q, p);
    const bool p_lit = lit(p, dark);
    if (o->out_lit && p_lit) {
        const double wanted = std::ceil(length / o->max_step - 1e-9);
        const uint32_t steps = static_cast<uint32_t>(std::clamp<double>(wanted, 1, steps_cap));
        for (uint32_t step = 1; step < steps; ++step) {
            const double f = static_cast<double>(step) / steps;
            stream_sample between = p;
            between.x = static_cast<uint32_t>(std::floor(q.x + (double(p.x) - q.x) * f + 0.5));
            between.y = static_cast<uint32_t>(std::floor(q.y + (double(p.y) - q.y) * f + 0.5));
            send(o, between, dark, out);
        }
        o->in_x = (double(p.x) - q.x) / o->dac_max;
        o->in_y = (double(p.y) - q.y) / o->dac_max;
        o->out_speed = length / steps * o->rate;
    } else if (length > 0) {
        const double settle = settle_time(*o, overshoot_reach * length) * o->rules.settle_gain;
        if (o->out_lit) {
            // A jump starts: dark a while where the stroke ended, the light off before the
            // mirrors leave.
            stream_sample stop = q;
            blank(&stop);
            send_copies(o, stop, false,
                        samples_for(*o, settle * o->rules.before_share, settle_cap(*o)), out);
        }
        o->settle_left = std::max(o->settle_left, settle);
        if (p_lit) {
            // A stroke starts: dark on its first place until the beam has settled there.
            stream_sample arrive = p;
            blank(&arrive);
            send_until_near(o, arrive, dark, p, o->rules.tolerance * o->rules.settle_gain, true,
                            settle_cap(*o), out);
            o->settle_left = 0;
        }
        o->in_x = o->in_y = 0;
        o->out_speed = 0;
    } else if (p_lit && !o->out_lit) {
        stream_sample arrive = p;
        blank(&arrive);
        send_until_near(o, arrive, dark, p, o->rules.tolerance * o->rules.settle_gain, true,
                        settle_cap(*o), out);
        o->settle_left = 0;
    }
    send(o, p, dark, out);
}

// The held sample's dwell, now that what follows it is known (`next` null: nothing does).
void finish_held(scan_optimiser *o, const stream_sample *next, bool next_dark, optimise_sink *out) {
    if (!o->held_sent) {
        send_move(o, o->held, o->held_dark, out);
    }
    o->have_held = false;
    if (!lit(o->held, o->held_dark)) {
        return;
    }
    double factor = o->rules.end_gain; // a stroke's end: the beam on it
    bool sharp = false;                // a sharp turn: also until the beam's speed is spent
    if (next != nullptr && lit(*next, next_dark)) {
        const double ox = (double(next->x) - o->held.x) / o->dac_max;
        const double oy = (double(next->y) - o->held.y) / o->dac_max;
        const double in = std::hypot(o->in_x, o->in_y), outward = std::hypot(ox, oy);
        double turn = 0;
        if (in > 0 && outward > 0) {
            const double c = (o->in_x * ox + o->in_y * oy) / (in * outward);
            turn = std::acos(std::clamp(c, -1.0, 1.0));
        }
        factor = std::min(1.0, std::sqrt(2.0) * std::sin(turn / 2)) * o->rules.corner_gain;
        sharp = turn > sharp_turn;
    }
    // A corner: the beam's distance from its vertex, as much as the turn cuts it off the
    // path; the content's own dwell counts towards the cap.
    const uint32_t own = o->held_repeats - 1;
    if (factor > 0 && own + 1 < o->dwell_cap) {
        send_until_near(o, o->held, o->held_dark, o->held, o->rules.tolerance / factor, sharp,
                        o->dwell_cap - own - 1, out);
    }
}

// Whether `p`, lit and one short step from the last sample sent, may be dropped once its
// successor is known.
bool may_thin(const scan_optimiser &o, const stream_sample &p, bool dark) {
    return o.out_lit && lit(p, dark) && o.thinned < thin_run_cap &&
           distance(o, o.out_last, p) <= o.max_step * thin_share;
}

// Whether the held sample lies on the line from the last sample sent to `next`, within a
// step, with `next`'s values.
bool thins(const scan_optimiser &o, const stream_sample &next, bool next_dark) {
    if (o.held_sent || o.held_repeats != 1 || !lit(next, next_dark) || !same_values(o.held, next) ||
        o.held_dark != next_dark) {
        return false;
    }
    const double length = distance(o, o.out_last, next);
    if (length > o.max_step * thin_share || length == 0) {
        return false;
    }
    const double ax = (double(next.x) - o.out_last.x) / o.dac_max;
    const double ay = (double(next.y) - o.out_last.y) / o.dac_max;
    // The held sample and those dropped before it, all near the one line that is left.
    auto near_line = [&](uint32_t x, uint32_t y) {
        const double px = (double(x) - o.out_last.x) / o.dac_max;
        const double py = (double(y) - o.out_last.y) / o.dac_max;
        const double along = (ax * px + ay * py) / length;
        const double across = std::fabs(ax * py - ay * px) / length;
        return along >= 0 && along <= length && across <= o.rules.thin_deviation;
    };
    for (uint32_t i = 0; i < o.thinned; ++i) {
        if (!near_line(o.dropped[i].x, o.dropped[i].y)) {
            return false;
        }
    }
    return near_line(o.held.x, o.held.y);
}

void derive(scan_optimiser *o) {
    if (o->rating == 0) {
        return;
    }
    const double omega = 2 * pi * o->rating / 20;
    o->omega = omega;
    o->model_step = glintraven_scanner::transition_over(
        glintraven_scanner::scanner_defaults(o->rating), 1 / o->rate);
    o->decay = damping * omega;
    o->lag_per_speed = 2 * damping / omega;
    o->max_step = std::max(o->rules.speed * omega / o->rate, 1.0 / o->dac_max);
    double cap_ms = o->rules.dwell_cap_ms;
    if (o->dwell_limit > 0) {
        cap_ms = std::min(cap_ms, o->dwell_limit / 2);
    }
    o->dwell_cap =
        static_cast<uint32_t>(std::min<double>(samples_cap, std::floor(cap_ms * o->rate / 1000)));
}
} // namespace

void optimiser_start(scan_optimiser *o, uint32_t rating, uint32_t dac_max, double dwell_limit_ms,
                     const optimise_rules &rules) {
    *o = scan_optimiser{};
    o->rules = rules;
    o->dac_max = std::max<uint32_t>(dac_max, 1);
    // The beam starts at rest in the middle of the field, dark.
    o->out_last.x = o->out_last.y = o->dac_max / 2;
    o->beam_x.position = o->beam_y.position = double(o->out_last.x) / o->dac_max;
    optimiser_change(o, rating, dwell_limit_ms);
}

void optimiser_set_rate(scan_optimiser *o, double rate) {
    o->rate = std::max(rate, 1.0);
    derive(o);
}

void optimiser_change(scan_optimiser *o, uint32_t rating, double dwell_limit_ms) {
    o->rating = rating;
    o->dwell_limit = dwell_limit_ms;
    derive(o);
}

void optimiser_sample(scan_optimiser *o, const stream_sample &sample, bool dark,
                      optimise_sink *out) {
    if (o->rating == 0) {
        optimiser_drain(o, out);
        send(o, sample, dark, out);
        return;
    }
    if (o->have_held) {
        if (same_place(sample, o->held) && same_values(sample, o->held) && dark == o->held_dark) {
            // The content's own dwell goes out as it comes, and counts towards the dwell.
            if (!o->held_sent) {
                send_move(o, o->held, o->held_dark, out);
                o->held_sent = true;
            }
            ++o->held_repeats;
            send(o, sample, dark, out);
            return;
        }
        if (o->thinned < thin_run_cap && thins(*o, sample, dark)) {
            o->dropped[o->thinned++] = {o->held.x, o->held.y};
            o->held = sample;
            return;
        }
        finish_held(o, &sample, dark, out);
    }
    o->have_held = true;
    o->held = sample;
    o->held_dark = dark;
    o->held_repeats = 1;
    o->held_sent = !may_thin(*o, sample, dark);
    if (o->held_sent) {
        send_move(o, sample, dark, out);
    }
}

void optimiser_drain(scan_optimiser *o, optimise_sink *out) {
    if (o->have_held) {
        finish_held(o, nullptr, false, out);
    }
    o->thinned = 0;
}

} // namespace glintraven_filter
