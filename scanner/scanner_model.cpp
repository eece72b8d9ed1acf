#include "scanner_model.h"

#include <cmath>
#include <numbers>

namespace glintraven_scanner {

scanner_parameters scanner_defaults(double pps) {
    scanner_parameters parameters;
    parameters.natural_hz = pps / 20;
    return parameters;
}

axis_transition transition_over(const scanner_parameters &parameters, double seconds) {
    const double w = 2 * std::numbers::pi * parameters.natural_hz;
    const double z = parameters.damping;
    const double t = seconds;
    const double a = z * w;
    const double decay = std::exp(-a * t);
    // With the roots -a +/- r of s^2 + 2 z w s + w^2 (r = w sqrt(z^2 - 1), imaginary below
    // critical damping), exp(A t) = e^(-a t) [[c + a s, s], [-w^2 s, c - a s]], where
    // c = cosh(r t) and s = sinh(r t) / r (their real forms cos and sin / |r| under critical
    // damping). Near r t = 0 both have a series that keeps the precision.
    const double d = z * z - 1;
    const double rt2 = d * w * w * t * t; // (r t)^2, negative when underdamped
    // decay * c and decay * s, kept apart from exp(-a t) where cosh(r t) alone would
    // overflow on a long step.
    double dc = 0;
    double ds = 0;
    if (std::abs(rt2) < 1e-4) {
        dc = decay * (1 + rt2 / 2 + rt2 * rt2 / 24);
        ds = decay * t * (1 + rt2 / 6 + rt2 * rt2 / 120);
    } else if (d < 0) {
        const double r = w * std::sqrt(-d);
        dc = decay * std::cos(r * t);
        ds = decay * std::sin(r * t) / r;
    } else {
        const double r = w * std::sqrt(d); // r < a: both exponents are negative
        const double slow = std::exp((r - a) * t);
        const double fast = std::exp(-(r + a) * t);
        dc = (slow + fast) / 2;
        ds = (slow - fast) / (2 * r);
    }
    axis_transition step;
    step.ee = dc + a * ds;
    step.ev = ds;
    step.ve = -w * w * ds;
    step.vv = dc - a * ds;
    return step;
}

void advance_axis(axis_state *axis, double target, const axis_transition &step, double seconds,
                  double max_speed) {
    const double error = axis->position - target;
    double next_error = step.ee * error + step.ev * axis->speed;
    double next_speed = step.ve * error + step.vv * axis->speed;
    if (max_speed > 0) {
        // The mirror cannot move faster than its limit: neither its speed nor the way it
        // covered in the step may exceed it.
        const double max_move = max_speed * seconds;
        const double move = next_error - error;
        if (move > max_move) {
            next_error = error + max_move;
        } else if (move < -max_move) {
            next_error = error - max_move;
        }
        next_speed = std::fmax(-max_speed, std::fmin(max_speed, next_speed));
    }
    axis->position = target + next_error;
    axis->speed = next_speed;
}

double axis_acceleration(const scanner_parameters &parameters, const axis_state &axis,
                         double target) {
    const double w = 2 * std::numbers::pi * parameters.natural_hz;
    return w * w * (target - axis.position) - 2 * parameters.damping * w * axis.speed;
}

} // namespace glintraven_scanner
