#include "playback_picture.h"

#include <cairo.h>
#include <cinttypes>
#include <cstdio>

namespace glintraven_virtual {

namespace {
constexpr double beam_width = 1.6;
constexpr double blanked_alpha = 0.12;
constexpr int brightness_levels = 64;

// Brightness level of the move that ends at `sample`: 0 for a blanked move.
int level_of(const sample_event &sample) {
    if (!sample.output_enabled || sample.a == 0) {
        return 0;
    }
    int level = static_cast<int>(sample.a) * brightness_levels / 4096 + 1;
    return level > brightness_levels ? brightness_levels : level;
}

void set_source_for(cairo_t *cairo, int level) {
    if (level == 0) {
        cairo_set_source_rgba(cairo, 0.6, 0.6, 0.6, blanked_alpha);
    } else {
        double brightness = static_cast<double>(level) / brightness_levels;
        cairo_set_source_rgba(cairo, 0.25 * brightness, 1.0 * brightness, 0.35 * brightness, 1.0);
    }
}
} // namespace

bool write_playback_png(const device_record &record, uint32_t dac_max, int size,
                        const std::string &path) {
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, size, size);
    cairo_t *cairo = cairo_create(surface);
    cairo_set_source_rgb(cairo, 0, 0, 0);
    cairo_paint(cairo);
    cairo_set_antialias(cairo, CAIRO_ANTIALIAS_BEST);
    cairo_set_line_width(cairo, beam_width);
    cairo_set_line_cap(cairo, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cairo, CAIRO_LINE_JOIN_ROUND);

    double margin = size * 0.03 + beam_width;
    double scale = (size - 2 * margin) / (dac_max > 0 ? dac_max : 1);
    auto px = [&](uint16_t x) { return margin + x * scale; };
    auto py = [&](uint16_t y) { return size - margin - y * scale; };

    // Runs of moves with the same brightness are stroked as one path; blanked ones first
    // would be hidden by lit ones, so they are drawn in a pass of their own before.
    for (int pass = 0; pass < 2; ++pass) {
        const sample_event *previous = nullptr;
        int run_level = -1;
        for (const sample_event &sample : record.samples) {
            if (sample.played_ns < 0) {
                continue;
            }
            if (previous != nullptr) {
                int level = level_of(sample);
                bool drawn = (pass == 0) == (level == 0);
                if (!drawn || level != run_level) {
                    if (run_level >= 0) {
                        set_source_for(cairo, run_level);
                        cairo_stroke(cairo);
                    }
                    run_level = drawn ? level : -1;
                    if (drawn) {
                        cairo_move_to(cairo, px(previous->x), py(previous->y));
                    }
                }
                if (drawn) {
                    cairo_line_to(cairo, px(sample.x), py(sample.y));
                }
            }
            previous = &sample;
        }
        if (run_level >= 0) {
            set_source_for(cairo, run_level);
            cairo_stroke(cairo);
        }
    }

    cairo_destroy(cairo);
    cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
    return status == CAIRO_STATUS_SUCCESS;
}

bool write_played_samples_csv(const device_record &record, const std::string &path) {
    FILE *file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        return false;
    }
    std::fprintf(file, "index,x,y,a,b,c,d,bits_12_13,taken_ns,played_ns,output_enabled\n");
    uint64_t index = 0;
    for (const sample_event &sample : record.samples) {
        if (sample.played_ns < 0) {
            continue;
        }
        std::fprintf(file, "%" PRIu64 ",%u,%u,%u,%u,%u,%u,%u,%" PRId64 ",%" PRId64 ",%d\n", index++,
                     sample.x, sample.y, sample.a, sample.b, sample.c, sample.d, sample.bits_12_13,
                     sample.taken_ns, sample.played_ns, sample.output_enabled ? 1 : 0);
    }
    return std::fclose(file) == 0;
}

} // namespace glintraven_virtual
