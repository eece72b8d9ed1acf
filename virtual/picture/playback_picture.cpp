#include "playback_picture.h"

#include "stream_sample.h"

#include <algorithm>

using namespace glintraven_stream;

namespace glintraven_virtual {

namespace {
constexpr double beam_width = 1.6;
constexpr double blanked_alpha = 0.12;
constexpr int brightness_levels = 64;
// Moves stroked as one path at most: bounds the path cairo keeps.
constexpr int moves_per_stroke = 4096;

// Brightness level of the move that ends at `sample`: 0 for a blanked move.
int level_of(const sample_event &sample, uint32_t dac_max) {
    stream_sample values{sample.x, sample.y, sample.a, sample.b, sample.c, sample.d};
    if (!sample.output_enabled || !sample_is_lit(values)) {
        return 0;
    }
    if (sample.a == 0 && sample.b == 0) {
        return brightness_levels; // lit by a flag alone: on, with no level to scale by
    }
    sample_bounds bounds = sample_bounds_for(dac_max);
    double a = bounds.a > 0 ? static_cast<double>(sample.a) / bounds.a : 0;
    double b = bounds.coordinate > 0 ? static_cast<double>(sample.b) / bounds.coordinate : 0;
    int level = static_cast<int>(std::min(1.0, std::max(a, b)) * brightness_levels) + 1;
    return std::min(level, brightness_levels);
}

void prepare(cairo_t *cairo) {
    cairo_set_antialias(cairo, CAIRO_ANTIALIAS_BEST);
    cairo_set_line_width(cairo, beam_width);
    cairo_set_line_cap(cairo, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cairo, CAIRO_LINE_JOIN_ROUND);
}
} // namespace

beam_picture::beam_picture(uint32_t dac_max, int size)
    : dac_max_(dac_max), size_(size), margin_(size * 0.03 + beam_width),
      scale_((size - 2 * margin_) / (dac_max > 0 ? dac_max : 1)),
      blanked_layer_(cairo_image_surface_create(CAIRO_FORMAT_A8, size, size)),
      lit_layer_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size)),
      blanked_(cairo_create(blanked_layer_)), lit_(cairo_create(lit_layer_)) {
    prepare(blanked_);
    prepare(lit_);
    cairo_set_source_rgba(blanked_, 0, 0, 0, blanked_alpha);
}

beam_picture::~beam_picture() {
    cairo_destroy(lit_);
    cairo_destroy(blanked_);
    cairo_surface_destroy(lit_layer_);
    cairo_surface_destroy(blanked_layer_);
}

void beam_picture::stroke_run() {
    if (run_level_ == 0) {
        cairo_stroke(blanked_);
    } else if (run_level_ > 0) {
        double brightness = static_cast<double>(run_level_) / brightness_levels;
        cairo_set_source_rgba(lit_, 0.25 * brightness, 1.0 * brightness, 0.35 * brightness, 1.0);
        cairo_stroke(lit_);
    }
    run_level_ = -1;
    run_moves_ = 0;
}

void beam_picture::sample_played(const sample_event &sample) {
    double x = margin_ + sample.x * scale_;
    double y = size_ - margin_ - sample.y * scale_;
    if (have_previous_) {
        // Runs of moves of one brightness are stroked as one path.
        int level = level_of(sample, dac_max_);
        if (level != run_level_ || run_moves_ >= moves_per_stroke) {
            stroke_run();
            run_level_ = level;
            cairo_move_to(level == 0 ? blanked_ : lit_, previous_x_, previous_y_);
        }
        cairo_line_to(run_level_ == 0 ? blanked_ : lit_, x, y);
        ++run_moves_;
    }
    have_previous_ = true;
    previous_x_ = x;
    previous_y_ = y;
}

bool write_png_file(cairo_surface_t *surface, FILE *file) {
    auto write = [](void *closure, const unsigned char *data, unsigned int length) {
        return std::fwrite(data, 1, length, static_cast<FILE *>(closure)) == length
                   ? CAIRO_STATUS_SUCCESS
                   : CAIRO_STATUS_WRITE_ERROR;
    };
    cairo_status_t status = cairo_surface_write_to_png_stream(surface, write, file);
    return std::fflush(file) == 0 && status == CAIRO_STATUS_SUCCESS && std::ferror(file) == 0;
}

bool beam_picture::write_png(FILE *file) {
    stroke_run();
    cairo_surface_flush(blanked_layer_);
    cairo_surface_flush(lit_layer_);
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, size_, size_);
    cairo_t *cairo = cairo_create(surface);
    cairo_set_source_rgb(cairo, 0, 0, 0);
    cairo_paint(cairo);
    cairo_set_source_rgb(cairo, 0.6, 0.6, 0.6);
    cairo_mask_surface(cairo, blanked_layer_, 0, 0);
    cairo_set_source_surface(cairo, lit_layer_, 0, 0);
    cairo_paint(cairo);
    cairo_destroy(cairo);
    bool written = write_png_file(surface, file);
    cairo_surface_destroy(surface);
    return written;
}

} // namespace glintraven_virtual
