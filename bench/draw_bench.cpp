// glintraven_draw's rendering: the time to render one frame (the renderer on a drawing
// already read, and the whole way from the SVG text to the sample lines) for a real
// icon and for a drawing of 10,000 segments; the nearest-first ordering of 100,000
// strokes; and, over the whole symbolic icon set of adwaita-icon-theme, the blanked
// travel after ordering as a share of the file order's.
// The settings are the libraries' defaults, which are glintraven_draw's.
#include "frame_output.h"
#include "frame_renderer.h"
#include "hidden_edges.h"
#include "svg_reader.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

using namespace glintraven_draw;

namespace {
const char *const icon_root = "/usr/share/icons/Adwaita/scalable";
const char *const icon_path = "/usr/share/icons/Adwaita/scalable/places/user-trash-symbolic.svg";

std::string read_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// 10,000 segments: 1,000 scattered polylines of 10 straight segments, a jagged walk each.
std::string ten_thousand_segments() {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> place(0, 1000), step(-20, 20);
    std::ostringstream svg;
    svg << "<svg xmlns='http://www.w3.org/2000/svg' width='1000' height='1000'>";
    for (int path = 0; path < 1000; ++path) {
        double x = place(random), y = place(random);
        svg << "<path fill='none' stroke='#fff' d='M" << x << ' ' << y;
        for (int segment = 0; segment < 10; ++segment) {
            svg << " l" << step(random) << ' ' << step(random);
        }
        svg << "'/>";
    }
    svg << "</svg>";
    return svg.str();
}

drawing read_drawing(const std::string &text) {
    svg_result result;
    read_svg_drawing(text, {}, &result);
    return std::move(result.picture);
}

// args: 0 the icon, 1 the 10,000-segment drawing; the renderer alone.
void render_frame_only(benchmark::State &state) {
    const std::string text = state.range(0) == 0 ? read_text(icon_path) : ten_thousand_segments();
    const drawing picture = read_drawing(text);
    rendered_frame frame;
    std::string message;
    for (auto _ : state) {
        render_frame(picture, {}, &frame, &message);
        benchmark::DoNotOptimize(frame.points.data());
    }
    state.counters["segments"] = static_cast<double>(picture.segments);
    state.counters["points"] = static_cast<double>(frame.points.size());
}
BENCHMARK(render_frame_only)->ArgName("drawing")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The whole way: SVG text read, flattened, rendered and formatted as sample lines.
void svg_to_samples(benchmark::State &state) {
    const std::string text = state.range(0) == 0 ? read_text(icon_path) : ten_thousand_segments();
    rendered_frame frame;
    std::string message, samples;
    for (auto _ : state) {
        drawing picture = read_drawing(text);
        render_frame(picture, {}, &frame, &message);
        format_frame_samples(frame, 4095, &samples);
        benchmark::DoNotOptimize(samples.data());
    }
}
BENCHMARK(svg_to_samples)->ArgName("drawing")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// 10,000 segments filled: 1,000 decagons of radius 10 to 40 scattered over 1000 x 1000,
// so that many overlap, for the hidden edges.
std::string ten_thousand_filled_segments() {
    std::mt19937 random(5);
    std::uniform_real_distribution<double> place(0, 1000), radius(10, 40);
    std::ostringstream svg;
    svg << "<svg xmlns='http://www.w3.org/2000/svg' width='1000' height='1000'>";
    for (int path = 0; path < 1000; ++path) {
        const double x = place(random), y = place(random), r = radius(random);
        svg << "<path d='M";
        for (int corner = 0; corner < 10; ++corner) {
            svg << (corner == 0 ? "" : " L") << x + r * std::cos(corner * 0.6283185307) << ' '
                << y + r * std::sin(corner * 0.6283185307);
        }
        svg << " z'/>";
    }
    svg << "</svg>";
    return svg.str();
}

// The hidden edges removed from the shapes read and the frame rendered. args: 0 the icon, 1
// the 10,000 stroked segments, 2 10,000 filled segments.
void hidden_edges_frame(benchmark::State &state) {
    const std::string text = state.range(0) == 0   ? read_text(icon_path)
                             : state.range(0) == 1 ? ten_thousand_segments()
                                                   : ten_thousand_filled_segments();
    svg_result read;
    read_svg_drawing(text, {}, &read);
    rendered_frame frame;
    std::string message;
    for (auto _ : state) {
        drawing picture;
        remove_hidden_edges(read.shapes, {read.clip, svg_settings{}.snap}, &picture, &message);
        render_frame(picture, {}, &frame, &message);
        benchmark::DoNotOptimize(frame.points.data());
    }
    state.counters["points"] = static_cast<double>(frame.points.size());
}
BENCHMARK(hidden_edges_frame)
    ->ArgName("drawing")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMicrosecond);

// The lit length hidden-edge removal saves over the symbolic icons: per icon, the share
// of its every-outline lit length that is not drawn; their median, and the share of the
// total.
void icon_set_lit_saved(benchmark::State &state) {
    std::vector<std::string> texts;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(icon_root)) {
        std::string name = entry.path().filename().string();
        if (name.size() > 13 && name.compare(name.size() - 13, 13, "-symbolic.svg") == 0) {
            texts.push_back(read_text(entry.path().string()));
        }
    }
    svg_settings every;
    every.all_outlines = true;
    std::vector<double> shares;
    double all_total = 0, hidden_total = 0;
    rendered_frame frame;
    std::string message;
    for (auto _ : state) {
        shares.clear();
        all_total = hidden_total = 0;
        for (const std::string &text : texts) {
            svg_result all, hidden;
            if (!read_svg_drawing(text, every, &all) || !read_svg_drawing(text, {}, &hidden) ||
                !render_frame(all.picture, {}, &frame, &message)) {
                continue;
            }
            const double before = frame.lit_length;
            if (before <= 0 || !render_frame(hidden.picture, {}, &frame, &message)) {
                continue;
            }
            all_total += before;
            hidden_total += frame.lit_length;
            shares.push_back(1 - frame.lit_length / before);
        }
    }
    std::sort(shares.begin(), shares.end());
    state.counters["icons"] = static_cast<double>(shares.size());
    state.counters["lit_saved_median"] = shares.empty() ? 0 : shares[shares.size() / 2];
    state.counters["lit_saved_total"] = all_total > 0 ? 1 - hidden_total / all_total : 0;
}
BENCHMARK(icon_set_lit_saved)->Unit(benchmark::kMillisecond)->Iterations(1);

// Ordering 100,000 strokes nearest first. args: 0 short strokes spread evenly over the
// field; 1 all but one in a corner a hundredth of the field wide, with one stroke at the
// far corner, so that a grid over the drawing's box would put nearly every end in one
// cell.
void order_strokes(benchmark::State &state) {
    std::mt19937 random(11);
    const bool clustered = state.range(0) == 1;
    std::uniform_real_distribution<double> place(clustered ? 0.99 : 0, 1), step(-0.002, 0.002);
    drawing picture;
    if (clustered) {
        picture.strokes.push_back({{{0, 0}, {0.001, 0.001}}, false, 255});
    }
    while (picture.strokes.size() < 100000) {
        point2 a{place(random), place(random)};
        picture.strokes.push_back({{a, {a.x + step(random), a.y + step(random)}}, false, 255});
    }
    for (auto _ : state) {
        std::vector<stroke_visit> order = nearest_first_order(picture);
        benchmark::DoNotOptimize(order.data());
    }
    state.counters["strokes"] = static_cast<double>(picture.strokes.size());
}
BENCHMARK(order_strokes)->ArgName("clustered")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The icon set: ordered blanked travel over the file order's, summed over all icons and
// as the mean of the per-icon shares.
void icon_set_travel(benchmark::State &state) {
    std::vector<drawing> pictures;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(icon_root)) {
        std::string name = entry.path().filename().string();
        if (name.size() > 13 && name.compare(name.size() - 13, 13, "-symbolic.svg") == 0) {
            drawing picture = read_drawing(read_text(entry.path().string()));
            if (picture.strokes.size() > 1) {
                pictures.push_back(std::move(picture));
            }
        }
    }
    double ordered = 0, file_order = 0, share_sum = 0;
    rendered_frame frame;
    std::string message;
    for (auto _ : state) {
        ordered = file_order = share_sum = 0;
        for (const drawing &picture : pictures) {
            render_frame(picture, {}, &frame, &message);
            ordered += frame.blanked_length;
            file_order += frame.file_order_travel;
            share_sum +=
                frame.file_order_travel > 0 ? frame.blanked_length / frame.file_order_travel : 1;
        }
    }
    state.counters["icons"] = static_cast<double>(pictures.size());
    state.counters["travel_share_total"] = ordered / file_order;
    state.counters["travel_share_mean"] = share_sum / static_cast<double>(pictures.size());
}
BENCHMARK(icon_set_travel)->Unit(benchmark::kMillisecond)->Iterations(3);
} // namespace

BENCHMARK_MAIN();
