/*
 * Plays frames through the filter pipeline and a model of the scanner's beam, then measures how
 * well the traced shape matches the wanted one and how many samples that took. judge_optimised
 * does this for one frame over several passes. judge_show runs it on each frame without and with
 * optimisation and keeps the worst figures, and ilda_file_frames can supply the frames from a
 * file.
 */
#include "optimiser_judge.h"

#include "beam_trace.h"
#include "filter_pipeline.h"
#include "frame_conversion.h"
#include "shape_figures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

using glintraven_stream::stream_sample;

namespace {
// `ends` holds the running total of samples at each frame end, which lets the flat list be cut
// into passes again: two passes of 300 samples give 300 and 600.
class collect final : public glintraven_filter::sample_sink {
  public:
    void sample(const stream_sample &s) override { played.push_back(s); }
    void frame_end() override { ends.push_back(played.size()); }
    std::vector<stream_sample> played;
    std::vector<size_t> ends;
};
} // namespace

// rate, dac_max, passes and the frame's size all serve as divisors, so none of them may be zero.
optimised_figures judge_optimised(const std::vector<stream_sample> &frame, uint32_t rate,
                                  uint32_t scanner_pps, uint32_t optimise, uint32_t passes,
                                  uint32_t dac_max) {
    glintraven_filter::filter_profile profile;
    profile.dac_max = dac_max;
    profile.optimise = optimise;
    glintraven_filter::filter_pipeline pipeline;
    glintraven_filter::filter_start(&pipeline, profile);
    glintraven_filter::filter_set_rate(&pipeline, rate);
    collect out;
    for (uint32_t pass = 0; pass < passes; ++pass) {
        for (const stream_sample &s : frame) {
            glintraven_filter::filter_sample(&pipeline, s, &out);
        }
        glintraven_filter::filter_frame_end(&pipeline, &out);
    }
    glintraven_scanner::beam_trace trace(glintraven_scanner::scanner_defaults(scanner_pps));
    glintraven_scanner::shape_options options;
    // Two steps of the output range, in the 0 to 1 scale used for the places below.
    options.corner_leg = 2.0 / dac_max;
    glintraven_scanner::shape_meter meter(options);
    trace.on_segment(
        [&meter](const glintraven_scanner::beam_segment &segment) { meter.beam_step(segment); });
    const double max = dac_max;
    const double period = 1.0 / rate;
    // Every time is a sample's index times this whole number of nanoseconds, so beam and path
    // share one clock. At a rate of 30000 the period is 33333 ns and sample 300 falls at 9999900
    // ns.
    const int64_t period_ns = std::llround(period * 1e9);
    size_t at = 0;
    std::vector<glintraven_scanner::timed_place> played, path;
    for (size_t end : out.ends) {
        const int64_t start_ns = static_cast<int64_t>(at) * period_ns;
        played.clear();
        // `at` is not reset between passes, so time and beam run on from one pass into the next.
        for (; at < end; ++at) {
            const stream_sample &s = out.played[at];
            const int64_t at_ns = static_cast<int64_t>(at) * period_ns;
            trace.play(at_ns, period, s.x / max, s.y / max, {sample_is_lit(s) ? 1.0f : 0.0f});
            played.push_back(
                {s.x / max, s.y / max, static_cast<double>(at_ns) / 1e9, sample_is_lit(s)});
        }
        path.clear();
        // The wanted path comes from the unfiltered frame; its times are 0 until time_by_place
        // sets them from the played samples.
        for (const stream_sample &s : frame) {
            path.push_back({s.x / max, s.y / max, 0, sample_is_lit(s)});
        }
        glintraven_scanner::time_by_place(
            played, static_cast<double>(start_ns) / 1e9,
            static_cast<double>(end) * static_cast<double>(period_ns) / 1e9, rate, max, &path);
        for (const glintraven_scanner::timed_place &p : path) {
            meter.path_point(p.t, p.x, p.y, p.lit);
        }
    }
    meter.finish();
    const glintraven_scanner::shape_figures &f = meter.figures();
    optimised_figures result;
    result.off = f.off_share();
    result.drawn = f.drawn_share();
    result.corner_off = f.corner_off_share();
    result.corners_drawn = f.corners_drawn_share();
    // Samples played per sample given: a frame of 300 over 2 passes that plays 750 gives 1.25.
    result.ratio =
        static_cast<double>(out.played.size()) / (static_cast<double>(frame.size()) * passes);
    return result;
}

std::vector<std::vector<stream_sample>> ilda_file_frames(const std::string &path,
                                                         uint32_t dac_max) {
    std::vector<std::vector<stream_sample>> frames;
    FILE *file = std::fopen(path.c_str(), "rb");
    // A file that cannot be opened gives the same empty list as one without frames.
    if (file == nullptr) {
        return frames;
    }
    ilda_reader reader;
    start_ilda_reader(&reader, file, path.c_str());
    std::vector<ilda_point> points;
    for (;;) {
        const ilda_section section = read_ilda_section(&reader, &points);
        if (section == ilda_section::frame) {
            std::vector<stream_sample> frame;
            for (const ilda_point &point : points) {
                frame.push_back(ilda_point_sample(point, dac_max));
            }
            // Empty frames are left out; judge_optimised would divide by their size.
            if (!frame.empty()) {
                frames.push_back(std::move(frame));
            }
        } else if (section != ilda_section::palette) {
            // Palettes are passed over; any other result ends the reading and keeps the frames
            // gathered so far.
            break;
        }
    }
    std::fclose(file);
    return frames;
}

show_judgement judge_show(const std::vector<std::vector<glintraven_stream::stream_sample>> &frames,
                          uint32_t rate, uint32_t scanner_pps) {
    show_judgement j;
    double in = 0, out = 0;
    for (const auto &frame : frames) {
        const optimised_figures before = judge_optimised(frame, rate, scanner_pps, 0);
        const optimised_figures after = judge_optimised(frame, rate, scanner_pps, scanner_pps);
        // A negative share is taken as no figure; without this test it would win the minimum.
        if (before.drawn >= 0) {
            j.off_before = std::max(j.off_before, before.off);
            j.drawn_before = std::min(j.drawn_before, before.drawn);
        }
        if (after.drawn >= 0) {
            j.off = std::max(j.off, after.off);
            j.drawn = std::min(j.drawn, after.drawn);
        }
        in += static_cast<double>(frame.size());
        // Weighted by frame size: 100 samples at ratio 2 and 300 at 1 give 500 / 400 = 1.25, not
        // 1.5.
        out += static_cast<double>(frame.size()) * after.ratio;
    }
    j.ratio = in > 0 ? out / in : 0;
    return j;
}
