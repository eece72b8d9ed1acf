#pragma once
// The simulated beam of a projector whose scanners follow the samples a device plays:
// fed each sample as it plays, it moves both axes of the scanner model over the sample's
// period (and over any idle time before it, with the last value held), in short steps,
// and hands each step on as a segment of the beam's path lit by the sample then shown.
// It keeps the figures of the run: peak speed and acceleration, and the time the beam
// was off target.
//
// Standard library only: no device, no tool.
#include "scanner_model.h"

#include <cstdint>
#include <functional>

namespace glintraven_scanner {

// The light while a sample plays: its brightness 0..1, 0 when blanked.
struct beam_light {
    float brightness = 0;
};

// A stretch of the beam's path, in field units (0..1, y up), over `seconds` from `time_s`
// (the device's time, seconds); `playing` while a sample period lasts, not in idle time.
struct beam_segment {
    double x0, y0, x1, y1;
    double seconds;
    beam_light light;
    double time_s;
    bool playing;
};

struct beam_figures {
    double peak_speed = 0;        // field widths per ms, straight-line speed of the beam
    double peak_acceleration = 0; // field widths per ms^2
    double playing_seconds = 0;   // the sample periods played, idle time left out
    double off_seconds = 0;       // of those, the time the beam was off target
    // Off target: more than this (straight-line, in field widths) from the sample sent.
    static constexpr double off_distance = 0.01;
};

class beam_trace {
  public:
    // The beam starts at rest at (x, y), the field's centre unless given.
    explicit beam_trace(const scanner_parameters &parameters, double x = 0.5, double y = 0.5);

    // Called for every segment of the path as it is traced (may be empty).
    void on_segment(std::function<void(const beam_segment &)> sink) { sink_ = std::move(sink); }

    // The device played a sample at `time_ns`, to be held for `period_s`: (x, y) in field
    // units, shown with `light`. Time since the end of the previous sample's period is
    // idle: the beam keeps moving towards the last value, with its light. Times that go
    // backwards count as no idle time.
    void play(int64_t time_ns, double period_s, double x, double y, beam_light light);

    // The beam where and as fast as it was when the last sample started to play.
    double x_at_play() const { return x_at_play_; }
    double y_at_play() const { return y_at_play_; }
    double speed_at_play() const { return speed_at_play_; } // field widths per ms
    // The beam now: at the end of the last sample's period.
    double x() const { return x_.position; }
    double y() const { return y_.position; }

    const beam_figures &figures() const { return figures_; }
    const scanner_parameters &parameters() const { return parameters_; }

  private:
    // Moves the beam for `seconds` from `start_s` with the last value held; `playing`
    // counts the time.
    void hold(double seconds, bool playing, double start_s);
    const axis_transition &transition(double seconds);

    scanner_parameters parameters_;
    std::function<void(const beam_segment &)> sink_;
    double max_step_s_;
    double max_speed_; // field widths per second, 0: no limit
    axis_state x_, y_;
    double target_x_ = 0.5, target_y_ = 0.5;
    beam_light light_;
    bool started_ = false;
    int64_t period_end_ns_ = 0;
    double x_at_play_ = 0.5, y_at_play_ = 0.5, speed_at_play_ = 0;
    beam_figures figures_;
    // The last step length and its transition: steps repeat at a steady rate.
    double cached_seconds_ = -1;
    axis_transition cached_;
};

} // namespace glintraven_scanner
