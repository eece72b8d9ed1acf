#include "beam_view.h"

#include "getline_portable.h"
#include "playback_picture.h"
#include "stream_reader.h"

#include <algorithm>
#include <cairo.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace glintraven_virtual {

float sample_brightness(const sample_event &sample, uint32_t dac_max) {
    if (!sample.output_enabled) {
        return 0;
    }
    const double a_max = std::max<uint32_t>(1, std::min<uint32_t>(dac_max, 4095));
    const double b_max = std::max<uint32_t>(1, std::min<uint32_t>(dac_max, 65535));
    double brightness = std::max(sample.a / a_max, sample.b / b_max);
    if (sample.c != 0 || sample.d != 0) {
        brightness = 1;
    }
    return static_cast<float>(std::min(1.0, brightness));
}

beam_view::beam_view(const beam_view_options &options) : options_(options) {
    if (!options_.scanner) {
        return;
    }
    trace_ = std::make_unique<glintraven_scanner::beam_trace>(*options_.scanner);
    glintraven_scanner::shape_options shape;
    shape.corner_leg = 2.0 / std::max<uint32_t>(1, options_.dac_max);
    shape_ = std::make_unique<glintraven_scanner::shape_meter>(shape);
    if (options_.picture_size > 0) {
        exposure_ = std::make_unique<glintraven_scanner::beam_exposure>(options_.picture_size);
    }
    trace_->on_segment([this](const glintraven_scanner::beam_segment &segment) {
        if (exposure_) {
            exposure_->add(segment);
        }
        shape_->beam_step(segment);
    });
    if (!options_.reference_path.empty()) {
        reference_ = std::fopen(options_.reference_path.c_str(), "r");
        if (reference_ == nullptr) {
            reference_error_ = std::strerror(errno);
        }
    }
}

beam_view::~beam_view() {
    if (reference_ != nullptr) {
        std::fclose(reference_);
    }
    std::free(line_);
}

void beam_view::reference_frame(double start_s, double end_s) {
    ++played_frames_;
    if (reference_ == nullptr || !reference_error_.empty()) {
        return;
    }
    const glintraven_stream::stream_limits limits{options_.dac_max, 0xFFFFFFFF};
    const double max = options_.dac_max > 0 ? options_.dac_max : 1;
    std::vector<glintraven_scanner::timed_place> frame;
    bool ended = false;
    for (;;) {
        const int32_t length = getline_limited_portable(
            &line_, &line_size_, reference_, glintraven_stream::stream_line_length_limit);
        if (length == -1) {
            break; // the reference's end: its last frame needs no f
        }
        ++reference_line_;
        const glintraven_stream::stream_command command =
            length < 0
                ? glintraven_stream::stream_command_rejected(
                      glintraven_stream::stream_rejection::line_too_long)
                : glintraven_stream::read_stream_line(line_, static_cast<uint32_t>(length), limits);
        if (command.kind == glintraven_stream::stream_command_kind::rejected) {
            reference_error_ = "line " + std::to_string(reference_line_) + " is not a command";
            return;
        }
        if (command.kind == glintraven_stream::stream_command_kind::sample) {
            const glintraven_stream::stream_sample &s = command.sample;
            frame.push_back({s.x / max, s.y / max, 0, glintraven_stream::sample_is_lit(s)});
        } else if (command.kind == glintraven_stream::stream_command_kind::flush) {
            ended = true;
            break;
        }
    }
    if (frame.empty() && !ended) {
        return; // the reference had no more frames
    }
    ++reference_frames_;
    // A profile (the scan optimiser) may have lengthened the frame unevenly.
    glintraven_scanner::time_by_place(frame_played_, start_s, end_s,
                                      rate_.load(std::memory_order_relaxed), max, &frame);
    for (const glintraven_scanner::timed_place &p : frame) {
        shape_->path_point(p.t, p.x, p.y, p.lit);
    }
}

void beam_view::frame_ended() {
    if (trace_ && reference_ != nullptr && frame_samples_ > 0) {
        reference_frame(frame_start_s_, played_until_s_);
        frame_samples_ = 0;
        frame_played_.clear();
    }
}

void beam_view::finish() {
    if (!trace_) {
        return;
    }
    // Content that ended without a flush ends its last frame here.
    frame_ended();
    shape_->finish();
}

void beam_view::sample_played(const sample_event &sample) {
    rate_.store(sample.rate, std::memory_order_relaxed);
    const double max = options_.dac_max > 0 ? options_.dac_max : 1;
    const float brightness = sample_brightness(sample, options_.dac_max);
    double x = sample.x / max;
    double y = sample.y / max;
    if (trace_ && sample.rate > 0) {
        // Held for the sample period of the rate set, whatever the playback's pace; what
        // lies between samples beyond it is idle time, in the device's time.
        const double period = 1.0 / sample.rate;
        int64_t at = 0;
        if (options_.playback == playback_mode::instant) {
            at = scanner_time_ns_;
            scanner_time_ns_ += static_cast<int64_t>(std::llround(period * 1e9));
        } else {
            at = static_cast<int64_t>(static_cast<double>(sample.played_ns) * options_.speed);
        }
        trace_->play(at, period, x, y, {brightness});
        const double at_s = static_cast<double>(at) / 1e9;
        if (reference_ == nullptr) {
            shape_->path_point(at_s, x, y, brightness > 0);
        } else {
            if (frame_samples_++ == 0) {
                frame_start_s_ = at_s;
            }
            played_until_s_ = at_s + period;
            frame_played_.push_back({x, y, at_s, brightness > 0});
            if (sample.frame_end) {
                frame_ended();
            }
        }
        x = trace_->x();
        y = trace_->y();
    }
    if (options_.live != nullptr) {
        options_.live->played(options_.live_device, sample.played_ns,
                              {static_cast<float>(x), static_cast<float>(y), brightness});
    }
}

const char *beam_view::column_names() const {
    return trace_ ? ",beam_x,beam_y,beam_speed,off_path,path_drawn,corner_off_path,corners_drawn"
                  : "";
}

namespace {
// A share as the table and report give it: percent, or nothing when there is none.
void write_share(FILE *file, double share) {
    if (share >= 0) {
        std::fprintf(file, ",%.3f", share);
    } else {
        std::fputc(',', file);
    }
}

std::string share_text(double share) {
    if (share < 0) {
        return "none";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.2f%%", share);
    return text;
}
} // namespace

void beam_view::write_columns(FILE *file) const {
    if (trace_) {
        std::fprintf(file, ",%.2f,%.2f,%.6f", beam_x(), beam_y(), beam_speed());
        const glintraven_scanner::shape_figures &f = shape_->figures();
        write_share(file, f.off_share());
        write_share(file, f.drawn_share());
        write_share(file, f.corner_off_share());
        write_share(file, f.corners_drawn_share());
    }
}

bool beam_view::write_png(FILE *file) const {
    if (!exposure_) {
        return false;
    }
    const int size = exposure_->size();
    const std::vector<uint8_t> rgb = exposure_->render_rgb();
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, size, size);
    cairo_surface_flush(surface);
    unsigned char *pixels = cairo_image_surface_get_data(surface);
    const size_t stride = static_cast<size_t>(cairo_image_surface_get_stride(surface));
    const size_t side = static_cast<size_t>(size);
    for (size_t row = 0; row < side; ++row) {
        auto *out = reinterpret_cast<uint32_t *>(pixels + row * stride);
        for (size_t column = 0; column < side; ++column) {
            const uint8_t *in = &rgb[(row * side + column) * 3];
            out[column] = (uint32_t{in[0]} << 16) | (uint32_t{in[1]} << 8) | in[2];
        }
    }
    cairo_surface_mark_dirty(surface);
    bool written = write_png_file(surface, file);
    cairo_surface_destroy(surface);
    return written;
}

std::string beam_view::report() const {
    if (!trace_) {
        return {};
    }
    const glintraven_scanner::scanner_parameters &p = trace_->parameters();
    const glintraven_scanner::beam_figures &f = trace_->figures();
    char part[256];
    std::snprintf(part, sizeof part, "  scanner model: %.6g Hz, damping %.6g", p.natural_hz,
                  p.damping);
    std::string text = part;
    if (p.slew > 0) {
        std::snprintf(part, sizeof part, ", slew limit %.6g field widths/ms", p.slew);
        text += part;
    }
    double share = f.playing_seconds > 0 ? 100 * f.off_seconds / f.playing_seconds : 0;
    std::snprintf(part, sizeof part,
                  "\n  beam peak speed %.4g field widths/ms, peak acceleration %.4g field "
                  "widths/ms^2\n  beam more than 1%% of the field width off target: %.2f%% of "
                  "the playing time\n",
                  f.peak_speed, f.peak_acceleration, share);
    text += part;
    const glintraven_scanner::shape_figures &shape = shape_->figures();
    text += "  off the path (more than 1% of the field width from the drawn path): " +
            share_text(shape.off_share()) + " of the lit time\n";
    std::snprintf(part, sizeof part, " of its %.4g field widths\n", shape.path_length);
    text += "  path drawn (passed within 1% by the lit beam): " + share_text(shape.drawn_share()) +
            part;
    text += "  sharp corners: off the path " + share_text(shape.corner_off_share()) +
            " of their lit time, drawn " + std::to_string(shape.corners_drawn) + " of " +
            std::to_string(shape.corners) + " (" + share_text(shape.corners_drawn_share()) + ")\n";
    if (reference_ != nullptr) {
        text += "  drawn path: the reference " + options_.reference_path + ", " +
                std::to_string(reference_frames_) + " frames judged of " +
                std::to_string(played_frames_) + " played";
        text += reference_error_.empty() ? "\n" : " (" + reference_error_ + ": read no further)\n";
    } else {
        text += "  drawn path: the samples played\n";
    }
    return text;
}

} // namespace glintraven_virtual
