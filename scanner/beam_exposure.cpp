#include "beam_exposure.h"

#include <algorithm>
#include <cmath>

namespace glintraven_scanner {

namespace {
constexpr double beam_width = 1.6;   // as the ideal drawing's, in pixels
constexpr double spot_spacing = 0.5; // pixels between the spots that lay down a segment
constexpr double blanked_level = 0.12;
constexpr float colour[3] = {0.25f, 1.0f, 0.35f};
constexpr float blanked_colour[3] = {0.6f, 0.6f, 0.6f};

// The pixels of a `size` x `size` picture, and the index of pixel (x, y) within it
// (x and y from 0 to size - 1).
size_t pixel_count(int size) {
    return static_cast<size_t>(size) * static_cast<size_t>(size);
}

size_t pixel_index(int x, int y, int size) {
    return static_cast<size_t>(y) * static_cast<size_t>(size) + static_cast<size_t>(x);
}

// A soft beam: [1 2 1] / 4 across rows and columns.
std::vector<float> soften(const std::vector<float> &in, int size) {
    std::vector<float> across(in.size()), out(in.size());
    auto at = [&](const std::vector<float> &v, int x, int y) {
        return x < 0 || y < 0 || x >= size || y >= size ? 0.0f : v[pixel_index(x, y, size)];
    };
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            across[pixel_index(x, y, size)] =
                (at(in, x - 1, y) + 2 * at(in, x, y) + at(in, x + 1, y)) / 4;
        }
    }
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            out[pixel_index(x, y, size)] =
                (at(across, x, y - 1) + 2 * at(across, x, y) + at(across, x, y + 1)) / 4;
        }
    }
    return out;
}
} // namespace

beam_exposure::beam_exposure(int size)
    : size_(size), margin_(size * 0.03 + beam_width), lit_(pixel_count(size), 0.0f),
      blanked_(pixel_count(size), 0.0f) {}

void beam_exposure::splat(double px, double py, double weight, std::vector<float> &into) {
    // Bilinear: the spot's weight shared by the four pixels around it.
    const double fx = px - 0.5, fy = py - 0.5;
    const int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
    const double ax = fx - x0, ay = fy - y0;
    const double share[4] = {(1 - ax) * (1 - ay), ax * (1 - ay), (1 - ax) * ay, ax * ay};
    const int xs[4] = {x0, x0 + 1, x0, x0 + 1}, ys[4] = {y0, y0, y0 + 1, y0 + 1};
    for (int i = 0; i < 4; ++i) {
        if (xs[i] >= 0 && ys[i] >= 0 && xs[i] < size_ && ys[i] < size_) {
            into[pixel_index(xs[i], ys[i], size_)] += static_cast<float>(weight * share[i]);
        }
    }
}

void beam_exposure::add(const beam_segment &segment) {
    const double scale = size_ - 2 * margin_;
    const double x0 = margin_ + segment.x0 * scale, y0 = size_ - margin_ - segment.y0 * scale;
    const double x1 = margin_ + segment.x1 * scale, y1 = size_ - margin_ - segment.y1 * scale;
    const double length = std::hypot(x1 - x0, y1 - y0);
    // Far outside the picture (a wild input) there is nothing to draw.
    if (!std::isfinite(length) || length > 8.0 * size_) {
        return;
    }
    const int spots = 1 + static_cast<int>(std::ceil(length / spot_spacing));
    const bool lit = segment.light.brightness > 0;
    // Light: the brightness for the segment's time, shared along it. Blanked: coverage.
    const double weight =
        lit ? segment.light.brightness * segment.seconds / spots : std::min(1.0, spot_spacing);
    std::vector<float> &into = lit ? lit_ : blanked_;
    for (int i = 0; i < spots; ++i) {
        const double t = (i + 0.5) / spots;
        splat(x0 + (x1 - x0) * t, y0 + (y1 - y0) * t, weight, into);
    }
}

std::vector<uint8_t> beam_exposure::render_rgb() const {
    const std::vector<float> lit = soften(lit_, size_);
    const std::vector<float> blanked = soften(blanked_, size_);
    // The reference exposure: the median of the pixels the light reached noticeably.
    float peak = 0;
    for (float e : lit) {
        peak = std::max(peak, e);
    }
    std::vector<float> reached;
    for (float e : lit) {
        if (e > peak * 1e-3f) {
            reached.push_back(e);
        }
    }
    double reference = 1;
    if (!reached.empty()) {
        auto middle = reached.begin() + static_cast<long>(reached.size() / 2);
        std::nth_element(reached.begin(), middle, reached.end());
        reference = *middle * 1.5;
    }
    std::vector<uint8_t> rgb(pixel_count(size_) * 3);
    for (size_t i = 0; i < lit.size(); ++i) {
        const double light = 1 - std::exp(-lit[i] / reference);
        const double faint = blanked_level * std::min(1.0f, blanked[i]);
        for (size_t c = 0; c < 3; ++c) {
            double value = std::max(light * colour[c], faint * blanked_colour[c]);
            rgb[i * 3 + c] = static_cast<uint8_t>(std::lround(std::clamp(value, 0.0, 1.0) * 255));
        }
    }
    return rgb;
}

} // namespace glintraven_scanner
