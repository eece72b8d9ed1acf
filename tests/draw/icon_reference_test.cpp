// Real SVG files against a renderer that is not ours: every symbolic icon of Debian's
// adwaita-icon-theme is drawn by librsvg (rsvg-convert, at 1024 px, with every stroke
// drawn 2.5 px thin so that a stroke's centre line is its boundary) and by us into the
// same fit. The area librsvg paints with alpha of at least 25% has a boundary (its pixels
// with a neighbour outside it); every one of our lit samples must lie within 1.5 px (of
// a 256 px picture) of it, and our lit segments must come within that of at least 95% of
// it. The picture is drawn at four times that size so that its antialiasing, which eats
// into the 25% area at the corners of translucent shapes, costs a quarter as much. Icons
// that fail are listed by name with the reason, found from where the stray samples lie,
// and tallied by the reason's kind; at most 30 may fail.
#include "frame_renderer.h"
#include "program_run.h"
#include "svg_reader.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

using namespace glintraven_draw;

namespace {
const char *const icon_root = "/usr/share/icons/Adwaita/scalable";
constexpr int picture_width = 1024;
constexpr double picture_scale = picture_width / 256.0; // picture pixels per 256 px pixel
constexpr double tolerance_px = 1.5 * picture_scale;
constexpr double search_px = tolerance_px + 1;
// Strokes in the 16 x 16 user units of the icons: 2.5 px of the picture.
constexpr double thin_stroke_width = 2.5 * 16 / picture_width;
constexpr double boundary_share_needed = 0.95;

struct icon_outcome {
    std::string name;
    bool passed = false;
    std::string kind; // of the reason, for the tally
    std::string reason;
    double travel_share = 0; // ordered blanked travel over the file order's
};

std::string read_text(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct feature {
    std::string kind;
    std::string text;
};

// What in the file librsvg paints differently from an outline drawing, if anything.
std::vector<feature> features_of(const std::string &text, const svg_result &read) {
    std::vector<feature> found;
    for (const svg_message &warning : read.warnings) {
        found.push_back({warning.text, warning.text});
    }
    if (text.find("stroke-width") != std::string::npos ||
        text.find("stroke:") != std::string::npos || text.find("stroke=") != std::string::npos) {
        found.push_back({"stroked shapes", "stroked shapes"});
    }
    if (text.find("filter") != std::string::npos) {
        found.push_back({"filters", "filters"});
    }
    return found;
}

icon_outcome check_icon(const std::filesystem::path &path, const std::string &scratch) {
    icon_outcome outcome;
    outcome.name = path.parent_path().filename().string() + "/" + path.filename().string();
    const std::string text = read_text(path);
    svg_result read;
    if (!read_svg_drawing(text, {}, &read)) {
        outcome.kind = "not read";
        outcome.reason =
            "not read: line " + std::to_string(read.failure.line) + ": " + read.failure.text;
        return outcome;
    }
    rendered_frame frame;
    std::string message;
    if (read.picture.strokes.empty() || !render_frame(read.picture, {}, &frame, &message)) {
        outcome.reason = read.picture.strokes.empty() ? "nothing drawn" : message;
        outcome.kind = read.picture.strokes.empty() ? "nothing drawn" : "frame refused";
        return outcome;
    }
    outcome.travel_share =
        frame.file_order_travel > 0 ? frame.blanked_length / frame.file_order_travel : 1;

    // librsvg's copy, every stroke thin.
    std::string thin = text;
    const size_t root = thin.find("<svg");
    const size_t root_end = root == std::string::npos ? root : thin.find('>', root);
    if (root_end != std::string::npos) {
        thin.insert(root_end + 1, "<style>* { stroke-width: " + std::to_string(thin_stroke_width) +
                                      "px !important }</style>");
    }
    const std::string thin_path = scratch + "/" + path.stem().string() + ".svg";
    {
        std::ofstream out(thin_path, std::ios::binary);
        out << thin;
    }
    const std::string png = scratch + "/" + path.stem().string() + ".png";
    program_run rsvg = run_program(
        {"/usr/bin/rsvg-convert", "-w", std::to_string(picture_width), "-o", png, thin_path});
    if (rsvg.status != 0) {
        outcome.kind = "rsvg-convert failed";
        outcome.reason = "rsvg-convert failed: " + rsvg.err;
        return outcome;
    }
    cairo_surface_t *surface = cairo_image_surface_create_from_png(png.c_str());
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        outcome.reason = outcome.kind = "librsvg's picture unreadable";
        return outcome;
    }
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char *pixels = cairo_image_surface_get_data(surface);
    std::vector<char> inside(static_cast<size_t>(width * height));
    std::vector<char> faint(inside.size()); // painted, but below 25% alpha
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint32_t pixel;
            std::memcpy(&pixel, pixels + y * stride + x * 4, sizeof pixel);
            inside[static_cast<size_t>(y * width + x)] = (pixel >> 24) >= 64; // alpha >= 25%
            faint[static_cast<size_t>(y * width + x)] = (pixel >> 24) > 0 && (pixel >> 24) < 64;
        }
    }
    cairo_surface_destroy(surface);
    auto in = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < width && y < height &&
               inside[static_cast<size_t>(y * width + x)] != 0;
    };
    std::vector<char> boundary(inside.size());
    size_t boundary_count = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (in(x, y) && (!in(x - 1, y) || !in(x + 1, y) || !in(x, y - 1) || !in(x, y + 1))) {
                boundary[static_cast<size_t>(y * width + x)] = 1;
                ++boundary_count;
            }
        }
    }
    if (boundary_count == 0) {
        outcome.reason = outcome.kind = "librsvg paints nothing at 25% alpha";
        return outcome;
    }
    // The same fit as ours, worked out from the picture's size: the viewport fills the
    // normalised field (-1..1, 2 units wide) less the default margin of 0.05 normalised
    // units on each side, aspect kept, centred; y upwards. Our points are in the 0..1
    // field, of which that leaves (2 - 2 * 0.05) / 2.
    constexpr double margin_normalised = 0.05;
    constexpr double room = (2 - 2 * margin_normalised) / 2;
    const double aspect = static_cast<double>(width) / height;
    const double field_w = room * std::min(1.0, aspect);
    const double field_h = room * std::min(1.0, 1 / aspect);
    const double left = 0.5 - field_w / 2;
    const double top = 0.5 + field_h / 2;
    auto to_pixel = [&](const frame_point &p) {
        return point2{(p.x - left) * width / field_w, (top - p.y) * height / field_h};
    };
    // Whether a pixel of `raster` lies within the tolerance of p.
    auto near = [&](point2 p, const std::vector<char> &raster) {
        for (int y = static_cast<int>(p.y - search_px); y <= static_cast<int>(p.y + search_px);
             ++y) {
            for (int x = static_cast<int>(p.x - search_px); x <= static_cast<int>(p.x + search_px);
                 ++x) {
                if (x >= 0 && y >= 0 && x < width && y < height &&
                    raster[static_cast<size_t>(y * width + x)] != 0 &&
                    std::hypot(x + 0.5 - p.x, y + 0.5 - p.y) <= tolerance_px) {
                    return true;
                }
            }
        }
        return false;
    };
    auto near_boundary = [&](point2 p) { return near(p, boundary); };
    // A stray is a lit sample off the boundary: inside librsvg's painted area (an outline
    // that librsvg's union of shapes covers) or outside it, and then near or away from
    // what librsvg paints below 25% alpha.
    auto painted = [&](point2 p) {
        return in(static_cast<int>(std::floor(p.x)), static_cast<int>(std::floor(p.y)));
    };
    size_t lit = 0, stray = 0, stray_inside = 0, stray_faint = 0;
    std::vector<char> covered(inside.size());
    auto cover = [&](point2 p) {
        for (int y = static_cast<int>(p.y - search_px); y <= static_cast<int>(p.y + search_px);
             ++y) {
            for (int x = static_cast<int>(p.x - search_px); x <= static_cast<int>(p.x + search_px);
                 ++x) {
                if (x >= 0 && y >= 0 && x < width && y < height &&
                    std::hypot(x + 0.5 - p.x, y + 0.5 - p.y) <= tolerance_px) {
                    covered[static_cast<size_t>(y * width + x)] = 1;
                }
            }
        }
    };
    for (size_t i = 0; i < frame.points.size(); ++i) {
        if (frame.points[i].level == 0) {
            continue;
        }
        point2 p = to_pixel(frame.points[i]);
        ++lit;
        if (!near_boundary(p)) {
            ++stray;
            bool on_area = painted(p);
            stray_inside += on_area ? 1u : 0u;
            stray_faint += !on_area && near(p, faint) ? 1u : 0u;
        }
        if (i > 0 && frame.points[i - 1].level != 0) {
            point2 q = to_pixel(frame.points[i - 1]);
            double length = distance(p, q);
            int steps = std::max(1, static_cast<int>(std::ceil(length / (0.2 * picture_scale))));
            for (int k = 0; k <= steps; ++k) {
                double t = static_cast<double>(k) / steps;
                cover({q.x + (p.x - q.x) * t, q.y + (p.y - q.y) * t});
            }
        } else {
            cover(p);
        }
    }
    size_t reached = 0;
    for (size_t i = 0; i < boundary.size(); ++i) {
        reached += boundary[i] != 0 && covered[i] != 0 ? 1u : 0u;
    }
    const double share = static_cast<double>(reached) / static_cast<double>(boundary_count);
    outcome.passed = stray == 0 && share >= boundary_share_needed;
    // For a look at a failure: GLINTRAVEN_ICON_PICTURES=folder writes each failing icon's
    // picture there: librsvg's area grey, its boundary blue where reached and red where
    // not, our lit samples green, yellow where off the boundary inside the area, magenta
    // where outside it.
    if (const char *folder = std::getenv("GLINTRAVEN_ICON_PICTURES"); folder && !outcome.passed) {
        cairo_surface_t *picture = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
        unsigned char *data = cairo_image_surface_get_data(picture);
        const int out_stride = cairo_image_surface_get_stride(picture);
        auto put = [&](int x, int y, uint32_t colour) {
            if (x >= 0 && y >= 0 && x < width && y < height) {
                std::memcpy(data + y * out_stride + x * 4, &colour, sizeof colour);
            }
        };
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                size_t i = static_cast<size_t>(y * width + x);
                put(x, y,
                    boundary[i] ? (covered[i] ? 0x3060FF : 0xFF2020)
                                : (inside[i] ? 0x606060 : 0x000000));
            }
        }
        for (const frame_point &p : frame.points) {
            if (p.level != 0) {
                point2 at = to_pixel(p);
                put(static_cast<int>(at.x), static_cast<int>(at.y),
                    near_boundary(at) ? 0x20FF20 : (painted(at) ? 0xFFFF00 : 0xFF00FF));
            }
        }
        cairo_surface_mark_dirty(picture);
        std::string name = outcome.name;
        std::replace(name.begin(), name.end(), '/', '_');
        cairo_surface_write_to_png(picture, (std::string(folder) + "/" + name + ".png").c_str());
        cairo_surface_destroy(picture);
    }
    if (!outcome.passed) {
        const size_t stray_outside = stray - stray_inside;
        std::ostringstream why;
        why << stray << " of " << lit << " lit samples off the boundary (" << stray_inside
            << " inside librsvg's painted area, " << stray_outside << " outside), "
            << static_cast<int>(share * 1000) / 10.0 << "% of the boundary reached; ";
        // Boundary left unreached on the picture's edge: a shape runs past the viewport,
        // whose clip is librsvg's boundary there; we draw no line along the clip.
        size_t unreached = boundary_count - reached, unreached_on_edge = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                size_t i = static_cast<size_t>(y * width + x);
                bool edge = x == 0 || y == 0 || x == width - 1 || y == height - 1;
                unreached_on_edge += edge && boundary[i] != 0 && covered[i] == 0 ? 1u : 0u;
            }
        }
        const std::vector<feature> features = features_of(text, read);
        if (stray == 0 && unreached > 0 && unreached_on_edge * 2 >= unreached) {
            outcome.kind = "a shape cut by the viewport's edge";
            why << "a shape cut by the viewport's edge, which librsvg's clip outlines";
        } else if (!features.empty()) {
            for (size_t i = 0; i < features.size(); ++i) {
                outcome.kind += (i == 0 ? "" : " + ") + features[i].kind;
                why << (i == 0 ? "" : "; ") << features[i].text;
            }
        } else if (stray_outside > stray_faint) {
            outcome.kind = "lit samples outside the painted area, unexplained";
            why << stray_outside - stray_faint << " lit samples off the boundary outside "
                << "librsvg's painted area and away from its faint paint: unexplained";
        } else if (stray > 0) {
            // Every stray is inside the area, or outside it where librsvg paints faintly.
            if (stray_inside > 0) {
                outcome.kind = "overlapping or touching shapes";
                why << "overlapping or touching shapes (" << stray_inside
                    << " lit samples inside the painted area"
                    << (stray_faint == 0 ? ", none outside)" : ")");
            }
            if (stray_faint > 0) {
                outcome.kind += std::string(stray_inside > 0 ? " + " : "") +
                                "lit samples on librsvg's faint paint";
                why << (stray_inside > 0 ? "; " : "") << stray_faint
                    << " lit samples outside it, each within the tolerance of pixels "
                    << "librsvg paints below 25% alpha";
            }
        } else {
            outcome.kind = "boundary unreached away from the edge, unexplained";
            why << unreached - unreached_on_edge << " px of the boundary unreached away from the "
                << "picture's edge, no lit sample off it: unexplained";
        }
        outcome.reason = why.str();
    }
    return outcome;
}

TEST(icons_against_librsvg, outlines_lie_on_the_painted_boundary) {
    std::vector<std::filesystem::path> icons;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(icon_root)) {
        std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name.size() > 13 &&
            name.compare(name.size() - 13, 13, "-symbolic.svg") == 0) {
            icons.push_back(entry.path());
        }
    }
    std::sort(icons.begin(), icons.end());
    ASSERT_GE(icons.size(), 100u) << "adwaita-icon-theme's symbolic icons in " << icon_root;

    scratch_folder scratch;
    std::vector<icon_outcome> outcomes(icons.size());
    std::atomic<size_t> next{0};
    const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w) {
        threads.emplace_back([&]() {
            for (size_t i; (i = next++) < icons.size();) {
                outcomes[i] = check_icon(icons[i], scratch.path);
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }

    size_t passed = 0;
    double share_sum = 0;
    std::ostringstream failures;
    std::map<std::string, size_t> by_kind;
    for (const icon_outcome &outcome : outcomes) {
        if (outcome.passed) {
            ++passed;
        } else {
            failures << "  " << outcome.name << ": " << outcome.reason << "\n";
            ++by_kind[outcome.kind];
        }
        share_sum += outcome.travel_share;
    }
    std::vector<std::pair<std::string, size_t>> tally(by_kind.begin(), by_kind.end());
    std::stable_sort(tally.begin(), tally.end(),
                     [](const auto &a, const auto &b) { return a.second > b.second; });
    std::ostringstream kinds;
    for (const auto &[kind, count] : tally) {
        kinds << (kinds.tellp() == 0 ? "" : "; ") << count << " " << kind;
    }
    std::cout << passed << " of " << icons.size() << " icons pass; mean blanked travel after "
              << "ordering "
              << static_cast<int>(share_sum / static_cast<double>(icons.size()) * 1000) / 10.0
              << "% of the file order's. Failing:\n"
              << failures.str() << "Failures by reason: " << (tally.empty() ? "none" : kinds.str())
              << "\n";
    EXPECT_LE(icons.size() - passed, 30u) << "icons failing, each listed above with its reason";
}
} // namespace
