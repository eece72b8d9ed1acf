// glintraven_draw: renders an SVG drawing or lines of text into a frame for the scanners
// and writes it, repeated, as a command stream on standard output, to be piped into
// glintraven_stdin. It knows nothing of USB.
//
// Exit status: 0 when the stream was written, 1 for a file that could not be read or
// drawn, a drawing with nothing to draw, or a failed write; 2 for a bad command line.
// Played until stopped, it ends when its reader goes away: by SIGPIPE where the platform
// has it (left at its default), by the write error elsewhere.
#include "font_lookup.h"
#include "frame_output.h"
#include "frame_renderer.h"
#include "hershey_font.h"
#include "long_options.h"
#include "option_values.h"
#include "svg_reader.h"
#include "text_layout.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace glintraven_draw;

namespace {
constexpr int exit_done = 0;
constexpr int exit_failed = 1;
constexpr int exit_usage = 2;
constexpr size_t file_size_limit = 16 * 1024 * 1024;
constexpr double flicker_frame_rate = 20;

const char *const program_name = "glintraven_draw";

constexpr const char *synopsis = "Usage: glintraven_draw [options] FILE.svg\n"
                                 "       glintraven_draw [options] -t TEXT [-t TEXT]...\n";

// Lengths here are in the libraries' 0..1 field, converted from the normalised units of
// the command line as they are read.
struct draw_options {
    std::vector<std::string> lines;
    std::string font = "futural";
    std::string file;
    bool have_file = false;
    double text_height = text_settings{}.text_height;
    double margin = svg_settings{}.margin;
    bool colour_brightness = false;
    bool all_outlines = false;
    double cover_opacity = svg_settings{}.cover_opacity;
    double snap = svg_settings{}.snap;
    bool stroke_outline = false;
    double stroke_outline_width = svg_settings{}.stroke_outline_width;
    uint32_t point_rate = 30000;
    double flatness = svg_settings{}.flatness;
    render_settings render;
    double seconds = 0;
    bool have_seconds = false;
    uint32_t count = 0;
    bool have_count = false;
    uint32_t dac_max = 4095;
    bool frame_info = false;
};

using glintraven_options::long_option;
using glintraven_options::option_apply;

// The shortest text that reads back as the number, as the option messages write theirs.
std::string number_text(double number) {
    char text[32];
    const std::to_chars_result written = std::to_chars(text, text + sizeof text, number);
    return std::string(text, written.ptr);
}

// A number from lowest (above it, unless `closed`) to highest, stored times `scale`.
option_apply number_into(double *field, double lowest, bool closed, double highest, double scale) {
    return [=](const char *value) -> std::string {
        double number = 0;
        if (!glintraven_options::parse_real(value, lowest, highest, &number) ||
            (!closed && number <= lowest)) {
            return closed ? glintraven_options::real_range_text(lowest, highest)
                          : "a number above " + number_text(lowest) + " and at most " +
                                number_text(highest);
        }
        *field = number * scale;
        return "";
    };
}

option_apply number_into(double *field, double lowest, bool closed, double highest) {
    return number_into(field, lowest, closed, highest, 1);
}

// A length in normalised units, within the bounds of number_into (in normalised units
// too), stored in the 0..1 field.
option_apply length_into(double *field, double lowest, bool closed, double highest) {
    return number_into(field, lowest, closed, highest, normalised_to_field);
}

std::vector<long_option> option_table(draw_options *chosen) {
    using glintraven_options::flag_into;
    using glintraven_options::whole_into;
    render_settings &r = chosen->render;
    return {
        {"text", 't', "TEXT", "a line of text (repeat for more lines)", "Input",
         [chosen](const char *value) -> std::string {
             chosen->lines.emplace_back(value);
             return "";
         }},
        {"font", 0, "NAME",
         "Hershey font: a name such as futural (default),\n"
         "or a .jhf file",
         "",
         [chosen](const char *value) -> std::string {
             if (*value == '\0') {
                 return "a font name or a .jhf file";
             }
             chosen->font = value;
             return "";
         }},
        {"text-height", 0, "U",
         "capital height of the text, above 0 and at most 2\n"
         "(default 0.2); shrunk only to fit",
         "", length_into(&chosen->text_height, 0, false, 2)},
        {"margin", 0, "U", "room left free on every side, 0 to 0.9\n(default 0.05)", "",
         length_into(&chosen->margin, 0, true, 0.9)},
        {"colour-brightness", 0, nullptr, "brightness from the stroke or fill colour, not\nfull",
         "", flag_into(&chosen->colour_brightness)},
        {"all-outlines", 0, nullptr, "draw every shape's own outline, hidden or not",
         "Hidden edges", flag_into(&chosen->all_outlines)},
        {"cover-opacity", 0, "X",
         "a shape at least this opaque hides what lies\n"
         "under it, above 0 and at most 1 (default 0.5)",
         "", number_into(&chosen->cover_opacity, 0, false, 1)},
        {"snap", 0, "U", "shapes this close touch and merge, 0.000001 to\n0.1 (default 0.0001)", "",
         length_into(&chosen->snap, 0.000001, true, 0.1)},
        {"stroke-outline", 0, nullptr,
         "draw strokes wider than --stroke-outline-width\n"
         "as the outline of the area they paint",
         "", flag_into(&chosen->stroke_outline)},
        {"stroke-outline-width", 0, "U",
         "the width above which --stroke-outline applies,\n"
         "0 to 2 (default 0.05)",
         "", length_into(&chosen->stroke_outline_width, 0, true, 2)},
        {"point-rate", 'p', "PPS", "point rate, 1 to 4294967295 (default 30000)", "Rendering",
         whole_into(&chosen->point_rate, 1, UINT32_MAX)},
        {"on-step", 0, "U", "longest step between lit points, 0.0002 to 4\n(default 0.02)", "",
         length_into(&r.on_step, 0.0002, true, 4)},
        {"off-step", 0, "U", "longest step of blanked travel, 0.0002 to 4\n(default 0.1)", "",
         length_into(&r.off_step, 0.0002, true, 4)},
        {"corner-angle", 0, "DEG",
         "a turn above this many degrees is a corner, 0 to\n"
         "180 (default 30)",
         "", number_into(&r.corner_angle, 0, true, 180)},
        {"corner-dwell", 0, "N", "repeated points at a corner, 0 to 1000 (default 6)", "",
         whole_into(&r.corner_dwell, 0, 1000)},
        {"start-dwell", 0, "N", "repeated points at a stroke's start, 0 to 1000\n(default 3)", "",
         whole_into(&r.start_dwell, 0, 1000)},
        {"end-dwell", 0, "N", "repeated points at a stroke's end, 0 to 1000\n(default 3)", "",
         whole_into(&r.end_dwell, 0, 1000)},
        {"blank-wait", 0, "N",
         "blanked points before and after a jump, 0 to\n"
         "1000 (default 8)",
         "", whole_into(&r.blank_wait, 0, 1000)},
        {"flatness", 0, "U",
         "largest distance of a flattened curve from the\n"
         "curve, 0.000002 to 0.2 (default 0.002)",
         "", length_into(&chosen->flatness, 0.000002, true, 0.2)},
        {"no-reorder", 0, nullptr, "draw the strokes in the file's order", "",
         [&r](const char *) -> std::string {
             r.reorder = false;
             return "";
         }},
        {"duration", 'd', "SECONDS",
         "play the frame this long, above 0 and at most\n"
         "1e+07 (default: until stopped)",
         "Output",
         [chosen](const char *value) -> std::string {
             std::string expected = number_into(&chosen->seconds, 0, false, 1e7)(value);
             chosen->have_seconds = expected.empty();
             return expected;
         }},
        {"repeat", 'n', "N", "play the frame N times (0: until stopped)", "",
         [chosen](const char *value) -> std::string {
             std::string expected = whole_into(&chosen->count, 0, UINT32_MAX)(value);
             chosen->have_count = expected.empty();
             return expected;
         }},
        {"converter-max", 'm', "MAX", "converter maximum, 1 to 65535 (default 4095)", "",
         whole_into(&chosen->dac_max, 1, UINT16_MAX)},
        {"frame-info", 0, nullptr,
         "print the frame's points, lengths and rate on\n"
         "standard error",
         "", flag_into(&chosen->frame_info)},
    };
}

void print_help(FILE *stream, const std::vector<long_option> &table) {
    std::fputs(synopsis, stream);
    std::fputs("Renders an SVG drawing or lines of text for a laser's scanners and writes the\n"
               "frame, repeated, as a GlintRaven command stream on standard output:\n"
               "  glintraven_draw logo.svg | glintraven_stdin\n"
               "Lengths U are in normalised units, those of glintraven_filter: the field runs\n"
               "from -1 to 1 across and up (u = 2*x/MAX - 1, v = 2*y/MAX - 1), 2 units wide.\n",
               stream);
    glintraven_options::print_option_table(stream, table);
}

// Reads the command line into *chosen. Returns -1 to go on, or the exit status (0 after
// the help, exit_usage after a message and the help on standard error).
int parse_command_line(int argc, char **argv, draw_options *chosen) {
    const std::vector<long_option> table = option_table(chosen);
    // The messages name the program as every other message of it does, however it was run.
    const auto help = [&table](FILE *stream) { print_help(stream, table); };
    glintraven_options::parsed_command_line parsed = glintraven_options::parse_long_options(
        argc, argv, table, glintraven_options::operands_rule::allowed, help, exit_usage,
        program_name);
    if (parsed.exit_now) {
        return parsed.status;
    }
    const char *message = nullptr;
    if (parsed.operands.size() > 1) {
        message = "one drawing a run: more than one file given";
    } else if (!parsed.operands.empty() && !chosen->lines.empty()) {
        message = "one drawing a run: an SVG file or -t text, not both";
    } else if (parsed.operands.empty() && chosen->lines.empty()) {
        message = "nothing to draw: give an SVG file or -t TEXT";
    } else if (chosen->have_seconds && chosen->have_count) {
        message = "-d and -n both say how long to play: give one";
    }
    if (message != nullptr) {
        std::fprintf(stderr, "%s: %s\n", program_name, message);
        help(stderr);
        return exit_usage;
    }
    if (!parsed.operands.empty()) {
        chosen->file = parsed.operands.front();
        chosen->have_file = true;
    }
    return -1;
}

struct file_closer {
    void operator()(FILE *stream) const { std::fclose(stream); }
};

// Reads a whole file of at most file_size_limit bytes; prints the message on failure.
bool read_whole_file(const std::string &name, std::string *text) {
    std::unique_ptr<FILE, file_closer> file(std::fopen(name.c_str(), "rb"));
    if (!file) {
        int error = errno;
        std::fprintf(stderr, "glintraven_draw: %s: cannot open: %s\n", name.c_str(),
                     std::strerror(error));
        return false;
    }
    text->clear();
    char block[65536];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, file.get())) > 0) {
        if (text->size() + got > file_size_limit) {
            std::fprintf(stderr, "glintraven_draw: %s: larger than 16 MiB\n", name.c_str());
            return false;
        }
        text->append(block, got);
    }
    if (std::ferror(file.get()) != 0) {
        int error = errno;
        std::fprintf(stderr, "glintraven_draw: %s: cannot read: %s\n", name.c_str(),
                     std::strerror(error));
        return false;
    }
    return true;
}

void print_file_message(const std::string &file, const svg_message &message, const char *kind) {
    if (message.line > 0) {
        std::fprintf(stderr, "glintraven_draw: %s: line %zu: %s%s\n", file.c_str(), message.line,
                     kind, message.text.c_str());
    } else {
        std::fprintf(stderr, "glintraven_draw: %s: %s%s\n", file.c_str(), kind,
                     message.text.c_str());
    }
}

svg_settings svg_settings_of(const draw_options &options) {
    svg_settings settings;
    settings.margin = options.margin;
    settings.flatness = options.flatness;
    settings.colour_brightness = options.colour_brightness;
    settings.all_outlines = options.all_outlines;
    settings.cover_opacity = options.cover_opacity;
    settings.snap = options.snap;
    settings.stroke_outline = options.stroke_outline;
    settings.stroke_outline_width = options.stroke_outline_width;
    return settings;
}

// *every_outline receives the drawing of every shape's own outline too, for the lengths
// before hidden edges were removed, when it is not null and they were.
bool draw_svg(const draw_options &options, drawing *picture, drawing *every_outline) {
    std::string text;
    if (!read_whole_file(options.file, &text)) {
        return false;
    }
    const svg_settings settings = svg_settings_of(options);
    svg_result result;
    bool read = read_svg_drawing(text, settings, &result);
    if (read && every_outline != nullptr && !settings.all_outlines) {
        svg_settings all = settings;
        all.all_outlines = true;
        svg_result outlines;
        if (read_svg_drawing(text, all, &outlines)) {
            *every_outline = std::move(outlines.picture);
        }
    }
    for (const svg_message &warning : result.warnings) {
        print_file_message(options.file, warning, "warning: ");
    }
    if (!read) {
        print_file_message(options.file, result.failure, "");
        return false;
    }
    if (result.picture.strokes.empty()) {
        std::fprintf(stderr, "glintraven_draw: %s: nothing to draw\n", options.file.c_str());
        return false;
    }
    *picture = std::move(result.picture);
    return true;
}

bool draw_text(const draw_options &options, drawing *picture) {
    std::vector<std::string> searched;
    std::string path = font_file_for(options.font, &searched);
    if (path.empty()) {
        std::string folders;
        for (const std::string &folder : searched) {
            folders += (folders.empty() ? "" : ", ") + folder;
        }
        std::fprintf(stderr, "glintraven_draw: no font %s in %s\n", options.font.c_str(),
                     folders.empty() ? "any font folder" : folders.c_str());
        return false;
    }
    std::string text;
    if (!read_whole_file(path, &text)) {
        return false;
    }
    hershey_font font;
    size_t line = 0;
    std::string message;
    if (!read_hershey_font(text, &font, &line, &message)) {
        std::fprintf(stderr, "glintraven_draw: %s: line %zu: %s\n", path.c_str(), line,
                     message.c_str());
        return false;
    }
    std::vector<std::string> missing;
    double unit;
    layout_text(font, options.lines, {options.text_height, options.margin, 255}, picture, &missing,
                &unit);
    for (const std::string &character : missing) {
        std::fprintf(stderr,
                     "glintraven_draw: warning: the font %s has no character \"%s\"; skipped\n",
                     options.font.c_str(), character.c_str());
    }
    if (picture->strokes.empty()) {
        std::fprintf(stderr, "glintraven_draw: the text has nothing to draw\n");
        return false;
    }
    return true;
}
} // namespace

int main(int argc, char **argv) {
    draw_options options;
    const int parsed = parse_command_line(argc, argv, &options);
    if (parsed >= 0) {
        return parsed;
    }
    drawing picture, every_outline;
    const bool compare = options.have_file && options.frame_info && !options.all_outlines;
    if (!(options.have_file ? draw_svg(options, &picture, compare ? &every_outline : nullptr)
                            : draw_text(options, &picture))) {
        return exit_failed;
    }
    rendered_frame frame;
    std::string message;
    if (!render_frame(picture, options.render, &frame, &message)) {
        std::fprintf(stderr, "glintraven_draw: %s: %s\n",
                     options.have_file ? options.file.c_str() : "text", message.c_str());
        return exit_failed;
    }
    const double points = static_cast<double>(frame.points.size());
    const double frame_rate = options.point_rate / points;
    if (options.frame_info) { // lengths in normalised units
        std::fprintf(stderr,
                     "glintraven_draw: frame: %zu points, lit length %.4f, blanked length %.4f, "
                     "%.2f frames a second\n",
                     frame.points.size(), frame.lit_length / normalised_to_field,
                     frame.blanked_length / normalised_to_field, frame_rate);
        rendered_frame before;
        std::string ignored;
        if (compare && render_frame(every_outline, options.render, &before, &ignored)) {
            std::fprintf(stderr,
                         "glintraven_draw: every outline: lit length %.4f, blanked length %.4f; "
                         "hidden edges removed: lit length %.4f, blanked length %.4f\n",
                         before.lit_length / normalised_to_field,
                         before.blanked_length / normalised_to_field,
                         frame.lit_length / normalised_to_field,
                         frame.blanked_length / normalised_to_field);
        }
    }
    if (frame_rate < flicker_frame_rate) {
        std::fprintf(stderr,
                     "glintraven_draw: warning: %.1f frames a second (%zu points at %u points a "
                     "second): it will flicker\n",
                     frame_rate, frame.points.size(), options.point_rate);
    }
    uint64_t repetitions = 0; // until stopped
    if (options.have_count) {
        repetitions = options.count; // 0 plays until stopped, as the ILDA player's -n 0
    } else if (options.have_seconds) {
        double frames = std::round(options.seconds * frame_rate);
        repetitions = frames < 1 ? 1 : static_cast<uint64_t>(frames);
    }
    std::string samples;
    format_frame_samples(frame, options.dac_max, &samples);
    if (!write_frame_stream(stdout, options.point_rate, samples, repetitions)) {
        int error = errno;
        std::fprintf(stderr, "glintraven_draw: writing the command stream failed: %s\n",
                     std::strerror(error));
        return exit_failed;
    }
    return exit_done;
}
