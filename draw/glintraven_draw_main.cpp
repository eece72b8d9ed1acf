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
#include "svg_numbers.h"
#include "svg_reader.h"
#include "text_layout.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using namespace glintraven_draw;

namespace {
constexpr int exit_done = 0;
constexpr int exit_failed = 1;
constexpr int exit_usage = 2;
constexpr size_t file_size_limit = 16 * 1024 * 1024;
constexpr double flicker_frame_rate = 20;

constexpr const char *synopsis = "Usage: glintraven_draw [options] FILE.svg\n"
                                 "       glintraven_draw [options] -t TEXT [-t TEXT]...\n";

void print_help() {
    std::fputs(synopsis, stdout);
    std::fputs(
        "Renders an SVG drawing or lines of text for a laser's scanners and writes the\n"
        "frame, repeated, as a GlintRaven command stream on standard output:\n"
        "  glintraven_draw logo.svg | glintraven_stdin\n"
        "Lengths U are in normalised units, those of glintraven_filter: the field runs\n"
        "from -1 to 1 across and up (u = 2*x/MAX - 1, v = 2*y/MAX - 1), 2 units wide.\n"
        "Input:\n"
        "  -t TEXT               a line of text (repeat for more lines)\n"
        "  --font NAME           Hershey font: a name such as futural (default), or a .jhf file\n"
        "  --text-height U       capital height of the text (0.2); shrunk only to fit\n"
        "  --margin U            room left free on every side (0.05)\n"
        "  --colour-brightness   brightness from the stroke or fill colour, not full\n"
        "Hidden edges:\n"
        "  --all-outlines        draw every shape's own outline, hidden or not\n"
        "  --cover-opacity X     a shape at least this opaque hides what lies under it (0.5)\n"
        "  --snap U              shapes this close touch and merge (0.0001)\n"
        "  --stroke-outline      draw wide strokes as the outline of the area they paint\n"
        "  --stroke-outline-width U  wider than this (0.05)\n"
        "Rendering:\n"
        "  -p PPS                point rate (30000)\n"
        "  --on-step U           longest step between lit points (0.02)\n"
        "  --off-step U          longest step of blanked travel (0.1)\n"
        "  --corner-angle DEG    a turn above this is a corner (30)\n"
        "  --corner-dwell N      repeated points at a corner (6)\n"
        "  --start-dwell N       repeated points at a stroke's start (3)\n"
        "  --end-dwell N         repeated points at a stroke's end (3)\n"
        "  --blank-wait N        blanked points before and after a jump (8)\n"
        "  --flatness U          largest distance of a flattened curve from the curve (0.002)\n"
        "  --no-reorder          draw the strokes in the file's order\n"
        "Output:\n"
        "  -d SECONDS            play the frame this long (default: until stopped)\n"
        "  -n N                  play the frame N times (0: until stopped)\n"
        "  -m MAX                converter maximum (4095)\n"
        "  --frame-info          print the frame's points, lengths and rate on standard error\n"
        "  -h, --help            print this help and exit\n",
        stdout);
}

int usage_error() {
    std::fprintf(stderr, "%sglintraven_draw -h describes the options.\n", synopsis);
    return exit_usage;
}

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
    uint32_t converter_max = 4095;
    bool frame_info = false;
};

bool parse_whole(const std::string &option, const char *text, uint32_t lowest, uint32_t highest,
                 uint32_t *value) {
    uint64_t number = 0;
    const char *digit = text;
    for (; *digit >= '0' && *digit <= '9' && number <= highest; ++digit) {
        number = number * 10 + static_cast<uint64_t>(*digit - '0');
    }
    if (digit == text || *digit != '\0' || number < lowest || number > highest) {
        std::fprintf(stderr, "glintraven_draw: %s takes a whole number from %u to %u, not \"%s\"\n",
                     option.c_str(), lowest, highest, text);
        return false;
    }
    *value = static_cast<uint32_t>(number);
    return true;
}

// A decimal number with lowest < value <= highest (lowest itself allowed when `closed`).
bool parse_decimal(const std::string &option, const char *text, double lowest, bool closed,
                   double highest, double *value) {
    double number;
    if (!svg_parse_single_number(text, &number) || number > highest ||
        (closed ? number < lowest : number <= lowest)) {
        std::fprintf(stderr,
                     "glintraven_draw: %s takes a number %s %g and at most %g, not \"%s\"\n",
                     option.c_str(), closed ? "of at least" : "above", lowest, highest, text);
        return false;
    }
    *value = number;
    return true;
}

// A length in normalised units, within the bounds of parse_decimal (in normalised units
// too), stored in the 0..1 field.
bool parse_length(const std::string &option, const char *text, double lowest, bool closed,
                  double highest, double *field_length) {
    double normalised;
    if (!parse_decimal(option, text, lowest, closed, highest, &normalised)) {
        return false;
    }
    *field_length = normalised * normalised_to_field;
    return true;
}

enum class parse_outcome { run, help, usage };

parse_outcome parse_command_line(int argc, char **argv, draw_options *options) {
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (options_end || word.empty() || word[0] != '-' || word == "-") {
            if (options->have_file) {
                std::fprintf(stderr,
                             "glintraven_draw: one drawing a run: more than one file given\n");
                return parse_outcome::usage;
            }
            options->file = word;
            options->have_file = true;
            continue;
        }
        if (word == "--") {
            options_end = true;
            continue;
        }
        std::string name = word;
        const char *value = nullptr;
        bool attached = false;
        if (word.rfind("--", 0) == 0 && word.find('=') != std::string::npos) {
            name = word.substr(0, word.find('='));
            value = argv[i] + name.size() + 1;
            attached = true;
        } else if (word.size() > 2 && word[1] != '-') {
            name = word.substr(0, 2); // -pVALUE
            value = argv[i] + 2;
            attached = true;
        }
        static const char *const flags[] = {
            "-h",           "--help",         "--no-reorder",    "--colour-brightness",
            "--frame-info", "--all-outlines", "--stroke-outline"};
        bool is_flag = false;
        for (const char *flag : flags) {
            is_flag = is_flag || name == flag;
        }
        if (is_flag) {
            if (attached) {
                std::fprintf(stderr, "glintraven_draw: %s takes no value\n", name.c_str());
                return parse_outcome::usage;
            }
            if (name == "-h" || name == "--help") {
                return parse_outcome::help;
            }
            if (name == "--no-reorder") {
                options->render.reorder = false;
            } else if (name == "--colour-brightness") {
                options->colour_brightness = true;
            } else if (name == "--all-outlines") {
                options->all_outlines = true;
            } else if (name == "--stroke-outline") {
                options->stroke_outline = true;
            } else {
                options->frame_info = true;
            }
            continue;
        }
        static const char *const valued[] = {"-t",
                                             "--font",
                                             "--text-height",
                                             "--margin",
                                             "-p",
                                             "--on-step",
                                             "--off-step",
                                             "--corner-angle",
                                             "--corner-dwell",
                                             "--start-dwell",
                                             "--end-dwell",
                                             "--blank-wait",
                                             "--flatness",
                                             "--cover-opacity",
                                             "--snap",
                                             "--stroke-outline-width",
                                             "-d",
                                             "-n",
                                             "-m"};
        bool known = false;
        for (const char *option : valued) {
            known = known || name == option;
        }
        if (!known) {
            std::fprintf(stderr, "glintraven_draw: unknown option %s\n", name.c_str());
            return parse_outcome::usage;
        }
        if (!attached) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "glintraven_draw: %s needs a value\n", name.c_str());
                return parse_outcome::usage;
            }
            value = argv[++i];
        }
        bool valid = true;
        render_settings &r = options->render;
        if (name == "-t") {
            options->lines.push_back(value);
        } else if (name == "--font") {
            options->font = value;
            valid = !options->font.empty();
            if (!valid) {
                std::fprintf(stderr, "glintraven_draw: --font needs a name\n");
            }
        } else if (name == "--text-height") {
            valid = parse_length(name, value, 0, false, 2, &options->text_height);
        } else if (name == "--margin") {
            valid = parse_length(name, value, 0, true, 0.9, &options->margin);
        } else if (name == "-p") {
            valid = parse_whole(name, value, 1, UINT32_MAX, &options->point_rate);
        } else if (name == "--on-step") {
            valid = parse_length(name, value, 0.0002, true, 4, &r.on_step);
        } else if (name == "--off-step") {
            valid = parse_length(name, value, 0.0002, true, 4, &r.off_step);
        } else if (name == "--corner-angle") {
            valid = parse_decimal(name, value, 0, true, 180, &r.corner_angle);
        } else if (name == "--corner-dwell") {
            valid = parse_whole(name, value, 0, 1000, &r.corner_dwell);
        } else if (name == "--start-dwell") {
            valid = parse_whole(name, value, 0, 1000, &r.start_dwell);
        } else if (name == "--end-dwell") {
            valid = parse_whole(name, value, 0, 1000, &r.end_dwell);
        } else if (name == "--blank-wait") {
            valid = parse_whole(name, value, 0, 1000, &r.blank_wait);
        } else if (name == "--flatness") {
            valid = parse_length(name, value, 0.000002, true, 0.2, &options->flatness);
        } else if (name == "--cover-opacity") {
            valid = parse_decimal(name, value, 0, false, 1, &options->cover_opacity);
        } else if (name == "--snap") {
            valid = parse_length(name, value, 0.000001, true, 0.1, &options->snap);
        } else if (name == "--stroke-outline-width") {
            valid = parse_length(name, value, 0, true, 2, &options->stroke_outline_width);
        } else if (name == "-d") {
            valid = parse_decimal(name, value, 0, false, 1e7, &options->seconds);
            options->have_seconds = true;
        } else if (name == "-n") {
            valid = parse_whole(name, value, 0, UINT32_MAX, &options->count);
            options->have_count = true;
        } else if (name == "-m") {
            valid = parse_whole(name, value, 1, UINT16_MAX, &options->converter_max);
        }
        if (!valid) {
            return parse_outcome::usage;
        }
    }
    if (options->have_file && !options->lines.empty()) {
        std::fprintf(stderr,
                     "glintraven_draw: one drawing a run: an SVG file or -t text, not both\n");
        return parse_outcome::usage;
    }
    if (!options->have_file && options->lines.empty()) {
        std::fprintf(stderr, "glintraven_draw: nothing to draw: give an SVG file or -t TEXT\n");
        return parse_outcome::usage;
    }
    if (options->have_seconds && options->have_count) {
        std::fprintf(stderr, "glintraven_draw: -d and -n both say how long to play: give one\n");
        return parse_outcome::usage;
    }
    return parse_outcome::run;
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
    switch (parse_command_line(argc, argv, &options)) {
    case parse_outcome::help:
        print_help();
        return exit_done;
    case parse_outcome::usage:
        return usage_error();
    case parse_outcome::run:
        break;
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
    format_frame_samples(frame, options.converter_max, &samples);
    if (!write_frame_stream(stdout, options.point_rate, samples, repetitions)) {
        int error = errno;
        std::fprintf(stderr, "glintraven_draw: writing the command stream failed: %s\n",
                     std::strerror(error));
        return exit_failed;
    }
    return exit_done;
}
