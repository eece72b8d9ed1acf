// The scanner model against its own mathematics, worked out here by other means: a
// fine Runge-Kutta integration of the differential equation, the closed forms of a
// second-order system's step response and frequency response.
#include "beam_trace.h"
#include "scanner_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

using namespace glintraven_scanner;

namespace {

constexpr double pi = std::numbers::pi;

// x'' = w^2 (u - x) - 2 z w x' from (x, v) over `seconds` with u held, by classic RK4 in
// `steps` steps.
void rk4(double f, double z, double u, double seconds, int steps, double *x, double *v) {
    const double w = 2 * pi * f;
    auto accel = [&](double px, double pv) { return w * w * (u - px) - 2 * z * w * pv; };
    const double h = seconds / steps;
    for (int i = 0; i < steps; ++i) {
        double k1x = *v, k1v = accel(*x, *v);
        double k2x = *v + h / 2 * k1v, k2v = accel(*x + h / 2 * k1x, *v + h / 2 * k1v);
        double k3x = *v + h / 2 * k2v, k3v = accel(*x + h / 2 * k2x, *v + h / 2 * k2v);
        double k4x = *v + h * k3v, k4v = accel(*x + h * k3x, *v + h * k3v);
        *x += h / 6 * (k1x + 2 * k2x + 2 * k3x + k4x);
        *v += h / 6 * (k1v + 2 * k2v + 2 * k3v + k4v);
    }
}

// The unit step response's last time outside 1 +/- band, found on a fine RK4 run.
double rk4_settling_time(double f, double z, double band) {
    double x = 0, v = 0;
    const double h = 1 / (f * 2000);
    double last_outside = 0;
    for (double t = h; t < 40 / f; t += h) {
        rk4(f, z, 1, h, 1, &x, &v);
        if (std::abs(x - 1) > band) {
            last_outside = t;
        }
    }
    return last_outside;
}

struct damping_case {
    double damping;
    double rate; // sample rate driving the step
};

class step_response : public ::testing::TestWithParam<damping_case> {};

// A unit step held sample by sample: every sampled position agrees with a fine RK4
// integration, the overshoot is the closed form exp(-pi z / sqrt(1 - z^2)) (none from
// critical damping on), and the 2% settling time is the integration's to a sample period.
TEST_P(step_response, matches_the_differential_equation) {
    const damping_case c = GetParam();
    scanner_parameters parameters = scanner_defaults(30000);
    parameters.damping = c.damping;
    const double f = parameters.natural_hz;
    const double period = 1 / c.rate;
    const axis_transition step = transition_over(parameters, period);
    axis_state axis{0, 0};
    double x = 0, v = 0, peak = 0, last_outside = 0;
    for (int n = 1; n * period < 40 / f; ++n) {
        advance_axis(&axis, 1, step, period, 0);
        rk4(f, c.damping, 1, period, 400, &x, &v);
        ASSERT_NEAR(axis.position, x, 1e-9) << "sample " << n;
        ASSERT_NEAR(axis.speed / (2 * pi * f), v / (2 * pi * f), 1e-9) << "sample " << n;
        peak = std::max(peak, axis.position);
        if (std::abs(axis.position - 1) > 0.02) {
            last_outside = n * period;
        }
    }
    const double overshoot =
        c.damping < 1 ? std::exp(-pi * c.damping / std::sqrt(1 - c.damping * c.damping)) : 0;
    // Sampled, the peak is seen to within the curvature over half a period.
    EXPECT_NEAR(peak - 1, overshoot, 0.002 + 0.5 * std::pow(2 * pi * f * period, 2) * overshoot);
    EXPECT_NEAR(last_outside, rk4_settling_time(f, c.damping, 0.02), period + 1e-9);
}

INSTANTIATE_TEST_SUITE_P(damping, step_response,
                         ::testing::Values(damping_case{0.2, 30000}, damping_case{0.5, 30000},
                                           damping_case{0.7, 30000}, damping_case{0.7, 100000},
                                           damping_case{1.0, 30000}, damping_case{1.0000001, 30000},
                                           damping_case{2.0, 12000}),
                         [](const ::testing::TestParamInfo<damping_case> &case_info) {
                             // "zeta_0_7_at_30000pps", "zeta_1_0000001_at_30000pps"
                             std::ostringstream name;
                             name << std::setprecision(10) << "zeta_" << case_info.param.damping
                                  << "_at_" << static_cast<long>(case_info.param.rate) << "pps";
                             std::string text = name.str();
                             std::replace(text.begin(), text.end(), '.', '_');
                             return text;
                         });

// The exact step is exact at any length: one long step equals many short ones, and a step
// far longer than the scanner's period lands on the target instead of blowing up.
TEST(scanner_model, exact_at_every_step_length) {
    for (double damping : {0.3, 0.7, 1.0, 1.6}) {
        scanner_parameters parameters = scanner_defaults(20000);
        parameters.damping = damping;
        axis_state one{0.1, 3}, many{0.1, 3};
        advance_axis(&one, 0.8, transition_over(parameters, 1e-3), 1e-3, 0);
        const axis_transition short_step = transition_over(parameters, 1e-3 / 7);
        for (int i = 0; i < 7; ++i) {
            advance_axis(&many, 0.8, short_step, 1e-3 / 7, 0);
        }
        EXPECT_NEAR(one.position, many.position, 1e-12) << damping;
        EXPECT_NEAR(one.speed, many.speed, 1e-9) << damping;

        axis_state far{0.1, 3};
        advance_axis(&far, 0.8, transition_over(parameters, 1.0), 1.0, 0);
        EXPECT_NEAR(far.position, 0.8, 1e-12) << damping;
        EXPECT_NEAR(far.speed, 0, 1e-9) << damping;
    }
}

// A sine held sample by sample at 30,000 samples/s: the fundamental of the beam's motion
// has the amplitude of the closed-form frequency response
// |H| = w^2 / sqrt((w^2 - W^2)^2 + (2 z w W)^2) times the hold's sin(pi F/fs)/(pi F/fs):
// 1/(2z) at f, about 1 at f/4.
TEST(scanner_model, sine_amplitude_follows_the_frequency_response) {
    const double rate = 30000;
    const scanner_parameters parameters = scanner_defaults(30000);
    const double f = parameters.natural_hz;
    const double z = parameters.damping;
    for (double signal_hz : {f, f / 4}) {
        const double w = 2 * pi * f, W = 2 * pi * signal_hz;
        const double response = w * w / std::hypot(w * w - W * W, 2 * z * w * W);
        const double hold = std::sin(pi * signal_hz / rate) / (pi * signal_hz / rate);
        const double amplitude = 0.4;

        const axis_transition step = transition_over(parameters, 1 / rate);
        axis_state axis{0.5, 0};
        const int per_cycle = static_cast<int>(rate / signal_hz); // 20 or 80, exact
        const int settle = 200 * per_cycle, measured = 100 * per_cycle;
        double re = 0, im = 0;
        for (int n = 0; n < settle + measured; ++n) {
            const double phase = 2 * pi * n / per_cycle;
            if (n >= settle) {
                // The position at the start of sample n, against the sine's own phase.
                re += (axis.position - 0.5) * std::cos(phase);
                im += (axis.position - 0.5) * std::sin(phase);
            }
            advance_axis(&axis, 0.5 + amplitude * std::sin(phase), step, 1 / rate, 0);
        }
        const double measured_amplitude = 2 * std::hypot(re, im) / measured;
        EXPECT_NEAR(measured_amplitude / amplitude, response * hold, 0.002) << signal_hz;
    }
    EXPECT_NEAR(1 / (2 * z), 0.714, 0.001);
}

// A step on the traced beam: its peak speed is the closed form D w exp(-z acos(z) /
// sqrt(1 - z^2)) and its peak acceleration w^2 D (as the step is applied); with a slew
// limit the speed stays within it and the way takes at least distance / limit.
TEST(beam_trace, peak_speed_and_acceleration_of_a_step) {
    const double distance = 0.3;
    const scanner_parameters parameters = scanner_defaults(30000);
    const double w = 2 * pi * parameters.natural_hz, z = parameters.damping;
    beam_trace trace(parameters, 0.2, 0.5);
    const double period = 1e-6;
    for (int n = 0; n < 5000; ++n) {
        trace.play(n * 1000, period, 0.2 + distance, 0.5, {1});
    }
    const double peak_speed = distance * w * std::exp(-z * std::acos(z) / std::sqrt(1 - z * z));
    EXPECT_NEAR(trace.figures().peak_speed, peak_speed / 1e3, peak_speed / 1e3 * 0.005);
    EXPECT_NEAR(trace.figures().peak_acceleration, w * w * distance / 1e6, 1e-9);

    scanner_parameters limited = parameters;
    limited.slew = 0.05; // field widths per ms
    beam_trace slow(limited, 0.2, 0.5);
    double arrived_s = -1;
    for (int n = 0; n < 20000; ++n) {
        slow.play(n * 10000, 1e-5, 0.2 + distance, 0.5, {1});
        if (arrived_s < 0 && slow.x_at_play() >= 0.2 + distance * 0.999) {
            arrived_s = n * 1e-5;
        }
    }
    EXPECT_LE(slow.figures().peak_speed, 0.05 * (1 + 1e-9));
    EXPECT_GE(arrived_s, distance * 0.999 / 50 - 1e-5);
    EXPECT_LT(arrived_s, 0.05); // and it does arrive
}

// A circle traced steadily: the beam lags the held samples by R |1 - H(jW)|, about
// R 2 z W/w for a slow circle; off target (more than 1% of the field width) all the time
// when that is 0.03, never when it is 0.003. Once it has caught up, its speed is W R |H|.
TEST(beam_trace, off_target_share_and_speed_of_a_circle) {
    const double rate = 100000, radius = 0.4;
    const scanner_parameters parameters = scanner_defaults(30000);
    const double w = 2 * pi * parameters.natural_hz, z = parameters.damping;
    struct circle_case {
        double circle_hz;
        double share;
    };
    for (circle_case c : {circle_case{81, 1.0}, circle_case{7.5, 0.0}}) {
        const double W = 2 * pi * c.circle_hz;
        // H(jW) = w^2 / (w^2 - W^2 + j 2 z w W)
        const double den_re = w * w - W * W, den_im = 2 * z * w * W;
        const double den2 = den_re * den_re + den_im * den_im;
        const double h_re = w * w * den_re / den2, h_im = -w * w * den_im / den2;
        const double lag = radius * std::hypot(1 - h_re, h_im);
        ASSERT_TRUE(c.share > 0.5 ? lag > 0.025 : lag < 0.004) << lag;

        beam_trace trace(parameters, 0.5 + radius, 0.5);
        const int samples = static_cast<int>(rate); // one second
        double last_turn_peak_speed = 0;
        for (int n = 0; n < samples; ++n) {
            const double phase = W * n / rate;
            trace.play(static_cast<int64_t>(n * 1e9 / rate), 1 / rate,
                       0.5 + radius * std::cos(phase), 0.5 + radius * std::sin(phase), {1});
            if (n > samples - rate / c.circle_hz) {
                last_turn_peak_speed = std::max(last_turn_peak_speed, trace.speed_at_play());
            }
        }
        const beam_figures &figures = trace.figures();
        EXPECT_NEAR(figures.playing_seconds, 1.0, 1e-6);
        EXPECT_NEAR(figures.off_seconds / figures.playing_seconds, c.share, 0.01) << c.circle_hz;
        const double speed = W * radius * std::hypot(h_re, h_im) / 1e3;
        EXPECT_NEAR(last_turn_peak_speed, speed, speed * 0.01) << c.circle_hz;
    }
}

// The path handed on: continuous, lit by the sample being played, idle time included (a
// long pause ends lighting one spot) and never counted as playing time.
TEST(beam_trace, segments_are_continuous_and_lit_by_the_sample_played) {
    beam_trace trace(scanner_defaults(30000));
    std::vector<beam_segment> segments;
    trace.on_segment([&](const beam_segment &segment) { segments.push_back(segment); });
    trace.play(0, 1e-4, 0.9, 0.5, {0.25f});
    trace.play(100'000, 1e-4, 0.1, 0.5, {0});
    trace.play(2'000'000'000, 1e-4, 0.1, 0.5, {1});
    double seconds = 0;
    for (size_t i = 0; i < segments.size(); ++i) {
        seconds += segments[i].seconds;
        if (i > 0) {
            ASSERT_EQ(segments[i].x0, segments[i - 1].x1);
            ASSERT_EQ(segments[i].y0, segments[i - 1].y1);
        }
    }
    EXPECT_NEAR(seconds, 2.0001, 1e-9);
    EXPECT_EQ(segments.front().light.brightness, 0.25f);
    EXPECT_EQ(segments.back().light.brightness, 1.0f);
    EXPECT_EQ(segments.back().x0, segments.back().x1); // the spot at rest
    EXPECT_NEAR(trace.figures().playing_seconds, 3e-4, 1e-12);
}

} // namespace
