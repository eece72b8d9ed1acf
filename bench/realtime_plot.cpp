// Draws a real-time run from the CSV that front_end_bench writes (time_s, set_rate,
// achieved_rate, ring_fill, ring_capacity): the set and achieved point rates above, the
// ring buffer fill below.  Usage: realtime_plot RUN.csv OUT.png
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {
struct row {
    double time_s, set_rate, achieved_rate, ring_fill, ring_capacity;
};

std::vector<row> read_rows(const char *path) {
    std::vector<row> rows;
    std::ifstream file(path);
    std::string line;
    std::getline(file, line); // header
    while (std::getline(file, line)) {
        row r{};
        if (std::sscanf(line.c_str(), "%lf,%lf,%lf,%lf,%lf", &r.time_s, &r.set_rate,
                        &r.achieved_rate, &r.ring_fill, &r.ring_capacity) == 5) {
            rows.push_back(r);
        }
    }
    return rows;
}

constexpr double width = 960;
constexpr double panel_height = 300;
constexpr double margin_left = 90;
constexpr double margin_right = 30;
constexpr double margin_top = 40;
constexpr double margin_bottom = 40;

struct panel {
    double top;        // of the plotting area
    double y_max;      // value at the top of the area
    double time_max;   // seconds at the right edge
    const char *title; // above the area
};

double x_of(const panel &p, double time_s) {
    return margin_left + time_s / p.time_max * (width - margin_left - margin_right);
}

double y_of(const panel &p, double value) {
    double height = panel_height - margin_top - margin_bottom;
    return p.top + height - std::clamp(value / p.y_max, 0.0, 1.0) * height;
}

void text(cairo_t *cr, double x, double y, const std::string &s) {
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, s.c_str());
}

void draw_frame(cairo_t *cr, const panel &p) {
    double bottom = y_of(p, 0);
    double right = x_of(p, p.time_max);
    cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
    cairo_set_line_width(cr, 1);
    for (int i = 1; i <= 4; ++i) {
        double y = y_of(p, p.y_max * i / 4);
        cairo_move_to(cr, margin_left, y);
        cairo_line_to(cr, right, y);
    }
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_rectangle(cr, margin_left, p.top, right - margin_left, bottom - p.top);
    cairo_stroke(cr);
    cairo_set_font_size(cr, 13);
    for (int i = 0; i <= 4; ++i) {
        char label[32];
        std::snprintf(label, sizeof label, "%.0f", p.y_max * i / 4);
        text(cr, 10, y_of(p, p.y_max * i / 4) + 4, label);
    }
    for (int second = 0; second <= static_cast<int>(p.time_max); ++second) {
        text(cr, x_of(p, second) - 4, bottom + 16, std::to_string(second));
    }
    text(cr, right - 60, bottom + 32, "time (s)");
    cairo_set_font_size(cr, 15);
    text(cr, margin_left, p.top - 12, p.title);
}

// A dashed series is drawn over a solid one, so that both show where they agree.
void draw_series(cairo_t *cr, const panel &p, const std::vector<row> &rows, double row::*field,
                 double r, double g, double b, bool dashed = false) {
    const double dash[] = {6, 4};
    cairo_set_dash(cr, dash, dashed ? 2 : 0, 0);
    cairo_set_source_rgb(cr, r, g, b);
    cairo_set_line_width(cr, 1.5);
    for (size_t i = 0; i < rows.size(); ++i) {
        double x = x_of(p, rows[i].time_s);
        double y = y_of(p, rows[i].*field);
        if (i == 0) {
            cairo_move_to(cr, x, y);
        } else {
            cairo_line_to(cr, x, y);
        }
    }
    cairo_stroke(cr);
    cairo_set_dash(cr, dash, 0, 0);
}

void legend(cairo_t *cr, double x, double y, const char *label, double r, double g, double b) {
    cairo_set_source_rgb(cr, r, g, b);
    cairo_rectangle(cr, x, y - 9, 18, 4);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_font_size(cr, 13);
    text(cr, x + 24, y - 3, label);
}
} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s RUN.csv OUT.png\n", argv[0]);
        return 2;
    }
    std::vector<row> rows = read_rows(argv[1]);
    if (rows.empty()) {
        std::fprintf(stderr, "%s: no rows\n", argv[1]);
        return 1;
    }
    double time_max = std::ceil(rows.back().time_s);
    double set_rate = rows.front().set_rate;
    std::string rate_title = "Point rate (pps): set " + std::to_string(static_cast<int>(set_rate)) +
                             ", achieved per 50 ms";
    panel rates{margin_top, set_rate * 1.2, time_max, rate_title.c_str()};
    panel fill{panel_height + margin_top, rows.front().ring_capacity * 1.25, time_max,
               "Ring buffer fill (samples)"};

    cairo_surface_t *surface = cairo_image_surface_create(
        CAIRO_FORMAT_RGB24, static_cast<int>(width), static_cast<int>(2 * panel_height));
    cairo_t *cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    draw_frame(cr, rates);
    draw_series(cr, rates, rows, &row::achieved_rate, 0.1, 0.4, 0.85);
    draw_series(cr, rates, rows, &row::set_rate, 0.85, 0.2, 0.1, true);
    legend(cr, width - 330, margin_top - 12, "set rate", 0.85, 0.2, 0.1);
    legend(cr, width - 210, margin_top - 12, "achieved rate", 0.1, 0.4, 0.85);
    draw_frame(cr, fill);
    draw_series(cr, fill, rows, &row::ring_fill, 0.1, 0.6, 0.3);
    draw_series(cr, fill, rows, &row::ring_capacity, 0.5, 0.5, 0.5, true);
    legend(cr, width - 330, fill.top - 12, "capacity", 0.5, 0.5, 0.5);
    legend(cr, width - 210, fill.top - 12, "fill", 0.1, 0.6, 0.3);

    cairo_status_t status = cairo_surface_write_to_png(surface, argv[2]);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    // Cairo's and fontconfig's caches, so that a leak checker sees nothing left.
    cairo_debug_reset_static_data();
    FcFini();
    if (status != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "%s: %s\n", argv[2], cairo_status_to_string(status));
        return 1;
    }
    return 0;
}
