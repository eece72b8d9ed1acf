/*
 * Turns lines of text into strokes in three passes: each line is decoded into glyphs and its width
 * summed in font units, one scale is chosen for the whole text, and the glyph strokes are then
 * placed and appended to the drawing. The scale depends on the widest line, so glyph pointers and
 * widths are held per line until every line has been read. Both vectors run parallel to the input
 * lines, so an index means the same line throughout.
 */
#include "text_layout.h"

#include <algorithm>

namespace glintraven_draw {

namespace {
// The code points of a UTF-8 string; a malformed byte counts as one character of its own.
std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> points;
    for (size_t i = 0; i < text.size();) {
        unsigned char lead = static_cast<unsigned char>(text[i]);
        // The leading bits of the first byte give the length of the sequence; 0 marks a stray
        // continuation byte or a lead that UTF-8 does not have.
        int length = lead < 0x80         ? 1
                     : (lead >> 5) == 6  ? 2
                     : (lead >> 4) == 14 ? 3
                     : (lead >> 3) == 30 ? 4
                                         : 0;
        bool whole = length > 0 && i + static_cast<size_t>(length) <= text.size();
        // Shifting 0x3F by length - 1 leaves the payload bits of the lead: 0x1F, 0x0F or 0x07 for
        // two, three or four bytes. For 0xC3 0xA9 that is 3, which the loop turns into 3 * 64 +
        // 0x29 = 0xE9.
        char32_t point = length == 1 ? char32_t{lead}
                                     : char32_t{lead} & (0x3Fu >> (length > 0 ? length - 1 : 0));
        for (int k = 1; whole && k < length; ++k) {
            unsigned char next = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
            whole = (next & 0xC0) == 0x80;
            point = (point << 6) | (next & 0x3F);
        }
        // Only one byte is consumed on failure, so a valid character right behind a broken
        // sequence is still decoded.
        if (!whole) {
            points.push_back(0xFFFD);
            ++i;
            continue;
        }
        points.push_back(point);
        i += static_cast<size_t>(length);
    }
    return points;
}

std::string utf8(char32_t point) {
    std::string text;
    if (point < 0x80) {
        text += static_cast<char>(point);
    } else if (point < 0x800) {
        text += static_cast<char>(0xC0 | (point >> 6));
        text += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        text += static_cast<char>(0xE0 | (point >> 12));
        text += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (point & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (point >> 18));
        text += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (point & 0x3F));
    }
    return text;
}
} // namespace

// Scans the vertices of the 'H', whose y grows downwards: with y from -12 to 9 the capital height
// is 21 and the baseline 9. An 'H' that is missing or has no vertical extent gets fixed values,
// because layout_text divides by the height.
font_metrics measure_font(const hershey_font &font) {
    const hershey_glyph *h = hershey_glyph_for(font, U'H');
    int low = 0, high = 0;
    bool any = false;
    if (h != nullptr) {
        for (const auto &run : h->strokes) {
            for (const hershey_vertex &v : run) {
                low = any ? std::min(low, v.y) : v.y;
                high = any ? std::max(high, v.y) : v.y;
                any = true;
            }
        }
    }
    if (!any || high == low) {
        return {21, 9}; // the Roman fonts' capital height and baseline
    }
    return {static_cast<double>(high - low), high};
}

void layout_text(const hershey_font &font, const std::vector<std::string> &lines,
                 const text_settings &settings, drawing *out, std::vector<std::string> *missing,
                 double *unit_used) {
    const font_metrics metrics = measure_font(font);
    std::vector<std::vector<const hershey_glyph *>> glyph_lines;
    std::vector<int> widths; // font units
    for (const std::string &written : lines) {
        // Spaces at either end would move a centred line off centre: they are left out.
        std::string_view line = written;
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            line.remove_prefix(1);
        }
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
            line.remove_suffix(1);
        }
        std::vector<const hershey_glyph *> glyphs;
        int width = 0;
        for (char32_t point : code_points(line)) {
            const hershey_glyph *glyph = hershey_glyph_for(font, point);
            if (glyph == nullptr) {
                std::string name = utf8(point);
                if (std::find(missing->begin(), missing->end(), name) == missing->end()) {
                    missing->push_back(name);
                }
                continue;
            }
            glyphs.push_back(glyph);
            width += glyph->right - glyph->left;
        }
        // A line left without glyphs is still stored, with width 0, and so keeps its place in the
        // block.
        glyph_lines.push_back(std::move(glyphs));
        widths.push_back(width);
    }
    const double room = 1 - 2 * settings.margin;
    double unit = settings.text_height / metrics.capital_height;
    const double widest = widths.empty() ? 0 : *std::max_element(widths.begin(), widths.end());
    const double lines_count = static_cast<double>(lines.size());
    // Three lines at capital height 21 take 21 * (1 + 2 * 1.5) = 84 font units.
    const double block = metrics.capital_height * (1 + (lines_count - 1) * text_line_pitch);
    if (widest * unit > room) {
        unit = room / widest;
    }
    // This tests the unit already reduced for the width, so it can only shrink further and both
    // limits hold.
    if (block * unit > room) {
        unit = room / block;
    }
    *unit_used = unit;
    // The top line's baseline: the block's top less one capital height.
    const double top = 0.5 + block * unit / 2;
    for (size_t i = 0; i < glyph_lines.size(); ++i) {
        // Two lines at capital height 21 and unit 0.01 make a block 0.525 high with its top at
        // 0.7625; the baselines fall at 0.5525 and 0.2375, the latter being the block's bottom.
        double baseline =
            top - metrics.capital_height * unit * (1 + static_cast<double>(i) * text_line_pitch);
        double pen = 0.5 - widths[i] * unit / 2;
        for (const hershey_glyph *glyph : glyph_lines[i]) {
            for (const auto &run : glyph->strokes) {
                std::vector<point2> points;
                for (const hershey_vertex &v : run) {
                    points.push_back({pen + (v.x - glyph->left) * unit,
                                      baseline - (v.y - metrics.baseline) * unit});
                }
                if (points.size() >= 2) {
                    // Segments are counted before clipping. A run ending on its starting vertex is
                    // passed as closed; the exact comparison works because equal vertices go
                    // through the same arithmetic.
                    out->segments += points.size() - 1;
                    append_clipped(points, points.front() == points.back(), clip_box{},
                                   settings.level, out);
                }
            }
            pen += (glyph->right - glyph->left) * unit;
        }
    }
}

} // namespace glintraven_draw
