#pragma once
// A model of a projector's scanners: each axis a damped second-order system driven by
// the sample values the device plays, each value held for its sample period.
//
//   x'' = w^2 (u - x) - 2 z w x',   w = 2 pi f
//
// in normalised field units (0..1 across the device's whole 0..dac_max range). f defaults to
// PPS / 20 Hz for a scanner rated PPS points per second, z to 0.7. A held value is
// integrated exactly (the state transition matrix of the linear system over the step), so
// the model is stable at every rate and step. An optional slew limit caps each axis's speed;
// it is applied after each short step, an approximation like the model itself.
//
// Standard library only: no device, no tool.
#include <cstdint>

namespace glintraven_scanner {

struct scanner_parameters {
    double natural_hz = 1500; // f
    double damping = 0.7;     // z
    double slew = 0;          // highest speed of an axis in field widths per ms; 0: none
};

// The defaults for a scanner rated `pps` points per second: f = pps / 20, z = 0.7.
scanner_parameters scanner_defaults(double pps);

// The state transition of one axis over a step of `seconds`, for the error e = x - u and
// the speed v = x' while u is held: [e; v] <- [[ee, ev], [ve, vv]] [e; v].
struct axis_transition {
    double ee = 1, ev = 0, ve = 0, vv = 1;
};
axis_transition transition_over(const scanner_parameters &parameters, double seconds);

// One axis: position in field units, speed in field widths per second.
struct axis_state {
    double position = 0.5;
    double speed = 0;
};

// Moves `axis` over one step with `target` held, by `step` (from transition_over for the
// step's length `seconds`), then applies the slew limit `max_speed` (field widths per
// second; 0: none).
void advance_axis(axis_state *axis, double target, const axis_transition &step, double seconds,
                  double max_speed);

// The acceleration of an axis (field widths per second squared) with `target` held.
double axis_acceleration(const scanner_parameters &parameters, const axis_state &axis,
                         double target);

} // namespace glintraven_scanner
