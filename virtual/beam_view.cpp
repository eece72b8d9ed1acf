#include "beam_view.h"

#include "playback_picture.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>
#include <cstdio>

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
    if (options_.scanner) {
        trace_ = std::make_unique<glintraven_scanner::beam_trace>(*options_.scanner);
        if (options_.picture_size > 0) {
            exposure_ = std::make_unique<glintraven_scanner::beam_exposure>(options_.picture_size);
            trace_->on_segment(
                [exposure = exposure_.get()](const glintraven_scanner::beam_segment &segment) {
                    exposure->add(segment);
                });
        }
    }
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
        x = trace_->x();
        y = trace_->y();
    }
    if (options_.live != nullptr) {
        options_.live->played(options_.live_device, sample.played_ns,
                              {static_cast<float>(x), static_cast<float>(y), brightness});
    }
}

const char *beam_view::column_names() const {
    return trace_ ? ",beam_x,beam_y,beam_speed" : "";
}

void beam_view::write_columns(FILE *file) const {
    if (trace_) {
        std::fprintf(file, ",%.2f,%.2f,%.6f", beam_x(), beam_y(), beam_speed());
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
    return text;
}

} // namespace glintraven_virtual
