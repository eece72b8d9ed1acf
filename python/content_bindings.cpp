#include "content_bindings.h"

#include "beam_trace.h"
#include "filter_pipeline.h"
#include "filter_profile.h"
#include "font_lookup.h"
#include "frame_conversion.h"
#include "frame_output.h"
#include "frame_renderer.h"
#include "frame_values.h"
#include "hershey_font.h"
#include "ilda_section_reader.h"
#include "playback_picture.h"
#include "profile_keys.h"
#include "profile_toml.h"
#include "shape_figures.h"
#include "stream_reader.h"
#include "stream_writer.h"
#include "svg_reader.h"
#include "text_layout.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

using namespace glintraven_stream;

namespace py = pybind11;

namespace glintraven_python {
namespace {

using namespace glintraven_filter;
using namespace glintraven_draw;

struct file_closer {
    void operator()(FILE *stream) const { std::fclose(stream); }
};
using file_handle = std::unique_ptr<FILE, file_closer>;

void check_converter_max(uint32_t dac_max) {
    if (dac_max < 1 || dac_max > sample_field_max) {
        throw std::invalid_argument("dac_max is 1 to 65535, not " + std::to_string(dac_max));
    }
}

// Every s= line of `text` (the writer's own lines) as samples.
std::vector<stream_sample> samples_of_text(std::string_view text, uint32_t dac_max) {
    std::vector<stream_sample> samples;
    stream_limits limits;
    limits.dac_max = dac_max;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        end = end == std::string_view::npos ? text.size() : end + 1;
        const stream_command command = read_stream_line(text.substr(at, end - at), limits);
        if (command.kind == stream_command_kind::sample) {
            samples.push_back(command.sample);
        }
        at = end;
    }
    return samples;
}

// The lines a reader writes to stream(), kept in memory.
class message_lines {
  public:
    message_lines() : stream_(open_memstream(&text_, &size_)) {
        if (stream_ == nullptr) {
            throw std::runtime_error(std::string("cannot keep messages: ") + std::strerror(errno));
        }
    }
    ~message_lines() {
        std::fclose(stream_);
        std::free(text_);
    }
    message_lines(const message_lines &) = delete;
    message_lines &operator=(const message_lines &) = delete;

    FILE *stream() const { return stream_; }

    // Every line so far, without its newline and without the program's name before it.
    std::vector<std::string> lines(const std::string &program) {
        std::fflush(stream_);
        std::vector<std::string> lines;
        const std::string_view text(text_, size_);
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find('\n', at);
            end = end == std::string_view::npos ? text.size() : end;
            std::string_view line = text.substr(at, end - at);
            if (line.substr(0, program.size()) == program) {
                line.remove_prefix(program.size());
            }
            lines.emplace_back(line);
            at = end + 1;
        }
        return lines;
    }

  private:
    char *text_ = nullptr;
    size_t size_ = 0;
    FILE *stream_;
};

// The frame name of an ILDA header: bytes 8 to 15, up to the first NUL, trailing spaces cut.
std::string ilda_frame_name(const std::string &data, uint64_t header_offset) {
    if (header_offset + 16 > data.size()) {
        return {};
    }
    std::string name(data, header_offset + 8, 8);
    name.resize(std::strlen(name.c_str()));
    while (!name.empty() && name.back() == ' ') {
        name.pop_back();
    }
    return name;
}

// The frames of an ILDA file held in `data`, a list of (name, points, colours, blanked), and
// the reader's warnings: (frames, warnings). A file that cannot be read raises the reader's
// message.
py::tuple read_ilda_data(const py::bytes &bytes, const std::string &name, uint32_t dac_max) {
    check_converter_max(dac_max);
    const std::string data = bytes;
    // The reader reads a stream: a temporary file holds the bytes.
    file_handle stream(std::tmpfile());
    if (!stream || std::fwrite(data.data(), 1, data.size(), stream.get()) != data.size() ||
        std::fflush(stream.get()) != 0) {
        throw std::runtime_error(
            name + ": cannot hold the data in a temporary file: " + std::strerror(errno));
    }
    std::rewind(stream.get());
    message_lines messages;
    ilda_reader reader;
    start_ilda_reader(&reader, stream.get(), name.c_str());
    reader.messages = messages.stream();
    std::vector<ilda_point> frame;
    py::list frames;
    for (;;) {
        const uint64_t header_offset = reader.offset;
        const ilda_section section = read_ilda_section(&reader, &frame);
        if (section == ilda_section::end || section == ilda_section::failed) {
            std::vector<std::string> lines = messages.lines("glintraven_ilda: ");
            if (section == ilda_section::end) {
                return py::make_tuple(frames, lines);
            }
            // The last line says why the reader stopped.
            throw std::invalid_argument(lines.empty()
                                            ? name + ": byte " + std::to_string(header_offset) +
                                                  ": not a readable ILDA section"
                                            : lines.back());
        }
        if (section == ilda_section::palette) {
            continue;
        }
        const auto count = static_cast<py::ssize_t>(frame.size());
        py::array_t<uint16_t> points({count, py::ssize_t{6}});
        py::array_t<uint8_t> colours({count, py::ssize_t{3}});
        py::array_t<bool> blanked(count);
        uint16_t *p = points.mutable_data();
        uint8_t *c = colours.mutable_data();
        bool *b = blanked.mutable_data();
        for (const ilda_point &point : frame) {
            const stream_sample s = ilda_point_sample(point, dac_max);
            const uint32_t values[6] = {s.x, s.y, s.a, s.b, s.c, s.d};
            for (uint32_t value : values) {
                *p++ = static_cast<uint16_t>(value);
            }
            *c++ = point.red;
            *c++ = point.green;
            *c++ = point.blue;
            *b++ = point.blanked;
        }
        frames.append(
            py::make_tuple(ilda_frame_name(data, header_offset), points, colours, blanked));
    }
}

// The settings of the renderer and the readers, by the long option names of the drawing
// program; lengths given in normalised units and kept in the 0..1 field.
struct draw_settings {
    render_settings render;
    svg_settings svg;
    text_settings text;
    uint32_t dac_max = 4095;
};

draw_settings settings_from(const py::dict &options) {
    draw_settings s;
    for (auto item : options) {
        const std::string key = py::str(item.first);
        const py::handle value = item.second;
        auto length = [&]() { return value.cast<double>() * normalised_to_field; };
        if (key == "on_step") {
            s.render.on_step = length();
        } else if (key == "off_step") {
            s.render.off_step = length();
        } else if (key == "corner_angle") {
            s.render.corner_angle = value.cast<double>();
        } else if (key == "corner_dwell") {
            s.render.corner_dwell = value.cast<uint32_t>();
        } else if (key == "start_dwell") {
            s.render.start_dwell = value.cast<uint32_t>();
        } else if (key == "end_dwell") {
            s.render.end_dwell = value.cast<uint32_t>();
        } else if (key == "blank_wait") {
            s.render.blank_wait = value.cast<uint32_t>();
        } else if (key == "no_reorder") {
            s.render.reorder = !value.cast<bool>();
        } else if (key == "margin") {
            s.svg.margin = s.text.margin = length();
        } else if (key == "flatness") {
            s.svg.flatness = length();
        } else if (key == "colour_brightness") {
            s.svg.colour_brightness = value.cast<bool>();
        } else if (key == "all_outlines") {
            s.svg.all_outlines = value.cast<bool>();
        } else if (key == "cover_opacity") {
            s.svg.cover_opacity = value.cast<double>();
        } else if (key == "snap") {
            s.svg.snap = length();
        } else if (key == "stroke_outline") {
            s.svg.stroke_outline = value.cast<bool>();
        } else if (key == "stroke_outline_width") {
            s.svg.stroke_outline_width = length();
        } else if (key == "text_height") {
            s.text.text_height = length();
        } else if (key == "dac_max") {
            s.dac_max = value.cast<uint32_t>();
            check_converter_max(s.dac_max);
        } else {
            throw std::invalid_argument("unknown drawing option " + key);
        }
    }
    return s;
}

py::array_t<uint16_t> render_drawing(const drawing &picture, const draw_settings &settings,
                                     const std::string &name) {
    rendered_frame frame;
    std::string message;
    if (!render_frame(picture, settings.render, &frame, &message)) {
        throw std::invalid_argument(name + ": " + message);
    }
    std::string text;
    format_frame_samples(frame, settings.dac_max, &text);
    return samples_array(samples_of_text(text, settings.dac_max));
}

std::string located(const std::string &name, const svg_message &message) {
    return name + ": " + (message.line > 0 ? "line " + std::to_string(message.line) + ": " : "") +
           message.text;
}

// (points, warnings) of an SVG document, taken as bytes: a file that is not UTF-8 text is
// the reader's to refuse, naming the file.
py::tuple draw_svg_document(const py::bytes &document, const std::string &name,
                            const py::dict &options) {
    const std::string text = document;
    const draw_settings settings = settings_from(options);
    svg_result result;
    const bool read = read_svg_drawing(text, settings.svg, &result);
    py::list warnings;
    for (const svg_message &warning : result.warnings) {
        warnings.append(located(name, warning));
    }
    if (!read) {
        throw std::invalid_argument(located(name, result.failure));
    }
    if (result.picture.strokes.empty()) {
        throw std::invalid_argument(name + ": nothing to draw");
    }
    return py::make_tuple(render_drawing(result.picture, settings, name), warnings);
}

std::string whole_file(const std::string &path) {
    file_handle file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        throw std::invalid_argument(path + ": cannot open: " + std::strerror(errno));
    }
    std::string text;
    char block[65536];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, file.get())) > 0) {
        text.append(block, got);
    }
    return text;
}

// (points, warnings) of lines of text in a Hershey font.
py::tuple draw_text_lines(const std::vector<std::string> &lines, const std::string &font_name,
                          const py::dict &options) {
    const draw_settings settings = settings_from(options);
    std::vector<std::string> searched;
    const std::string path = font_file_for(font_name, &searched);
    if (path.empty()) {
        std::string folders;
        for (const std::string &folder : searched) {
            folders += (folders.empty() ? "" : ", ") + folder;
        }
        throw std::invalid_argument("no font " + font_name + " in " +
                                    (folders.empty() ? "any font folder" : folders));
    }
    hershey_font font;
    size_t line = 0;
    std::string message;
    if (!read_hershey_font(whole_file(path), &font, &line, &message)) {
        throw std::invalid_argument(path + ": line " + std::to_string(line) + ": " + message);
    }
    drawing picture;
    std::vector<std::string> missing;
    double unit;
    layout_text(font, lines, settings.text, &picture, &missing, &unit);
    py::list warnings;
    for (const std::string &character : missing) {
        warnings.append("the font " + font_name + " has no character \"" + character +
                        "\"; skipped");
    }
    if (picture.strokes.empty()) {
        throw std::invalid_argument("the text has nothing to draw");
    }
    return py::make_tuple(render_drawing(picture, settings, "text"), warnings);
}

// One filter process: the profile and the pipeline's state from call to call.
class profile_filter {
  public:
    profile_filter(const std::optional<std::string> &path, uint32_t rate,
                   const std::vector<std::pair<std::string, std::optional<std::string>>> &options,
                   uint32_t dac_max)
        : rate_(rate) {
        check_converter_max(dac_max);
        if (rate == 0) {
            throw std::invalid_argument("rate is at least 1 point per second");
        }
        profile_.dac_max = dac_max;
        std::string message;
        if (path && !read_profile_file(path->c_str(), &profile_, &message)) {
            throw std::invalid_argument(message);
        }
        for (const auto &[name, text] : options) {
            const glintraven_filter::profile_key *key = glintraven_filter::find_profile_key(name);
            if (key == nullptr) {
                throw std::invalid_argument("unknown profile key " + name);
            }
            // A flag alone sets it; a mute adds a zone to the profile's, as on the command
            // line.
            if (!glintraven_filter::set_profile_key(&profile_, name, text ? *text : "true",
                                                    &message, glintraven_filter::key_change::add)) {
                throw std::invalid_argument(message);
            }
        }
        reset();
    }

    void reset() {
        filter_start(&pipeline_, profile_);
        filter_set_rate(&pipeline_, rate_);
    }

    py::array_t<uint16_t> apply(const py::array &frame) {
        const std::vector<stream_sample> samples = frame_samples(frame, profile_.dac_max);
        collected out;
        for (size_t i = 0; i < samples.size(); ++i) {
            if (!filter_sample(&pipeline_, samples[i], &out)) {
                throw std::invalid_argument("frame row " + std::to_string(i) +
                                            ": the profile cannot make this sample safe");
            }
        }
        return samples_array(out.samples);
    }

    py::array_t<uint16_t> finish() {
        collected out;
        filter_drain(&pipeline_, &out);
        py::array_t<uint16_t> points = samples_array(out.samples);
        reset();
        return points;
    }

    std::string toml() const { return profile_as_toml(profile_); }
    uint32_t dac_max() const { return profile_.dac_max; }
    uint32_t rate() const { return rate_; }

  private:
    struct collected final : sample_sink {
        std::vector<stream_sample> samples;
        void sample(const stream_sample &sample) override { samples.push_back(sample); }
    };

    filter_profile profile_;
    filter_pipeline pipeline_;
    uint32_t rate_;
};

// The command stream of `frames` at `rate`: r=, e=1, the frames' samples in order, a blanked
// sample where the last one stood when that one is lit (no beam stands lit while the front
// end plays out the stream), and f.
std::string stream_text(const py::list &frames, uint32_t rate, uint32_t dac_max) {
    check_converter_max(dac_max);
    if (rate == 0) {
        throw std::invalid_argument("rate is at least 1 point per second");
    }
    std::string text;
    append_rate_line(&text, rate);
    append_enable_line(&text, 1);
    stream_sample last;
    bool have_last = false;
    for (py::handle frame : frames) {
        for (const stream_sample &sample : frame_samples(frame_array(frame), dac_max)) {
            append_sample_line(&text, sample);
            last = sample;
            have_last = true;
        }
    }
    if (have_last && sample_is_lit(last)) {
        append_sample_line(&text, {last.x, last.y, 0, 0, 0, 0});
    }
    append_flush_line(&text);
    return text;
}

const char *rejection_text(stream_rejection why) {
    switch (why) {
    case stream_rejection::empty_line:
        return "an empty line";
    case stream_rejection::unknown_command:
        return "an unknown command";
    case stream_rejection::malformed_rate:
        return "a malformed r= line";
    case stream_rejection::rate_out_of_range:
        return "a rate out of range";
    case stream_rejection::malformed_enable:
        return "a malformed e= line";
    case stream_rejection::bad_sample:
        return "a bad s= line";
    case stream_rejection::bad_print:
        return "a bad p= line";
    case stream_rejection::line_too_long:
        return "a line longer than the stream allows";
    case stream_rejection::none:
        break;
    }
    return "a refused line";
}

// The lines of a command stream read as the front end reads them: (samples, events), where
// each event is (sample index, kind, value) for r=, e=, f and p= lines. Refuses a line the
// front end refuses, naming it.
py::tuple parse_stream_text(const std::string &text, uint32_t dac_max) {
    check_converter_max(dac_max);
    stream_limits limits;
    limits.dac_max = dac_max;
    std::vector<stream_sample> samples;
    py::list events;
    size_t at = 0;
    uint64_t line_number = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        ++line_number;
        const std::string_view line(text.data() + at, end - at);
        const stream_command command = read_stream_line(line, limits);
        const size_t index = samples.size();
        switch (command.kind) {
        case stream_command_kind::sample:
            samples.push_back(command.sample);
            break;
        case stream_command_kind::rate:
            events.append(py::make_tuple(index, "rate", command.value));
            break;
        case stream_command_kind::enable:
            events.append(py::make_tuple(index, "enable", command.value));
            break;
        case stream_command_kind::flush:
            events.append(py::make_tuple(index, "flush", py::none()));
            break;
        case stream_command_kind::print: {
            std::string_view printed = command.text;
            if (!printed.empty() && printed.back() == '\n') {
                printed.remove_suffix(1);
            }
            events.append(py::make_tuple(index, "print", std::string(printed)));
            break;
        }
        case stream_command_kind::comment:
            break;
        case stream_command_kind::rejected: {
            std::string shown(line);
            if (!shown.empty() && shown.back() == '\n') {
                shown.pop_back();
            }
            throw std::invalid_argument("line " + std::to_string(line_number) + ": " +
                                        rejection_text(command.rejection) + ": \"" + shown + "\"");
        }
        }
        at = end;
    }
    return py::make_tuple(samples_array(samples), events);
}

// Beam positions (N, 2) in device units: with a scanner model, where the simulated beam
// stands as each sample starts to play (as the virtual tool's samples table gives them);
// without, the samples' own. With `shape`, also the shape figures of the frame played
// once (as the virtual tool's report gives them), against `reference` when given (timed
// by the frame played, by place, as the tool matches a frame).
py::object simulate_beam(const py::array &frame, uint32_t rate, std::optional<double> scanner_pps,
                         uint32_t dac_max, const std::optional<py::array> &reference, bool shape) {
    const std::vector<stream_sample> samples = frame_samples(frame, dac_max);
    if (rate == 0) {
        throw std::invalid_argument("rate is at least 1 point per second");
    }
    if (scanner_pps && !(*scanner_pps >= 1 && *scanner_pps <= 1e7)) {
        throw std::invalid_argument("scanner_pps is 1 to 10000000");
    }
    if (shape && !scanner_pps) {
        throw std::invalid_argument("the shape figures need scanner_pps");
    }
    if (reference && !shape) {
        throw std::invalid_argument("a reference goes with shape=True");
    }
    std::vector<stream_sample> meant;
    if (reference) {
        meant = frame_samples(*reference, dac_max);
    }
    py::array_t<double> positions({static_cast<py::ssize_t>(samples.size()), py::ssize_t{2}});
    double *out = positions.mutable_data();
    const double max = dac_max;
    if (!scanner_pps) {
        for (const stream_sample &s : samples) {
            *out++ = s.x;
            *out++ = s.y;
        }
        return positions;
    }
    glintraven_scanner::beam_trace trace(glintraven_scanner::scanner_defaults(*scanner_pps));
    glintraven_scanner::shape_options options;
    options.corner_leg = 2.0 / dac_max;
    glintraven_scanner::shape_meter meter(options);
    if (shape) {
        trace.on_segment([&meter](const glintraven_scanner::beam_segment &segment) {
            meter.beam_step(segment);
        });
    }
    const double period = 1.0 / rate;
    int64_t at = 0;
    std::vector<glintraven_scanner::timed_place> played;
    for (const stream_sample &s : samples) {
        const bool lit = sample_is_lit(s);
        trace.play(at, period, s.x / max, s.y / max, {lit ? 1.0f : 0.0f});
        if (shape && !reference) {
            meter.path_point(static_cast<double>(at) / 1e9, s.x / max, s.y / max, lit);
        } else if (shape) {
            played.push_back({s.x / max, s.y / max, static_cast<double>(at) / 1e9, lit});
        }
        at += static_cast<int64_t>(std::llround(period * 1e9));
        *out++ = trace.x_at_play() * max;
        *out++ = trace.y_at_play() * max;
    }
    if (!shape) {
        return positions;
    }
    std::vector<glintraven_scanner::timed_place> path;
    for (const stream_sample &s : meant) {
        path.push_back({s.x / max, s.y / max, 0, sample_is_lit(s)});
    }
    glintraven_scanner::time_by_place(played, 0, static_cast<double>(at) / 1e9, rate, max, &path);
    for (const glintraven_scanner::timed_place &p : path) {
        meter.path_point(p.t, p.x, p.y, p.lit);
    }
    meter.finish();
    const glintraven_scanner::shape_figures &f = meter.figures();
    auto share = [](double value) -> py::object {
        return value < 0 ? py::object(py::none()) : py::object(py::float_(value));
    };
    py::dict figures;
    figures["off_path"] = share(f.off_share());
    figures["path_drawn"] = share(f.drawn_share());
    figures["corner_off_path"] = share(f.corner_off_share());
    figures["corners_drawn"] = share(f.corners_drawn_share());
    figures["lit_seconds"] = f.lit_seconds;
    figures["path_length"] = f.path_length;
    figures["corners"] = f.corners;
    return py::make_tuple(positions, figures);
}

// The virtual device's picture of `frame` played once with the output enabled.
void write_preview(const py::array &frame, const std::string &path, int size, uint32_t rate,
                   uint32_t dac_max) {
    const std::vector<stream_sample> samples = frame_samples(frame, dac_max);
    if (size < 16 || size > 8192) {
        throw std::invalid_argument("size is 16 to 8192 pixels");
    }
    glintraven_virtual::beam_picture picture(dac_max, size);
    const int64_t period_ns = rate > 0 ? static_cast<int64_t>(1e9 / rate) : 0;
    int64_t at = 0;
    for (const stream_sample &s : samples) {
        glintraven_virtual::sample_event event{};
        event.x = static_cast<uint16_t>(s.x);
        event.y = static_cast<uint16_t>(s.y);
        event.a = static_cast<uint16_t>(s.a);
        event.b = static_cast<uint16_t>(s.b);
        event.c = static_cast<uint8_t>(s.c);
        event.d = static_cast<uint8_t>(s.d);
        event.taken_ns = at;
        event.played_ns = at;
        event.output_enabled = true;
        event.rate = rate;
        picture.sample_played(event);
        at += period_ns;
    }
    file_handle file(std::fopen(path.c_str(), "wb"));
    if (!file || !picture.write_png(file.get()) || std::fclose(file.release()) != 0) {
        throw std::invalid_argument(path + ": cannot write the picture");
    }
}

} // namespace

void bind_content(py::module_ &m) {
    m.def("_device_values", &device_values, py::arg("frame"), py::arg("dac_max"));
    m.def("_read_ilda_data", &read_ilda_data, py::arg("data"), py::arg("name"), py::arg("dac_max"));
    m.def("_draw_svg_document", &draw_svg_document, py::arg("text"), py::arg("name"),
          py::arg("options"));
    m.def("_draw_text_lines", &draw_text_lines, py::arg("lines"), py::arg("font"),
          py::arg("options"));
    m.def("_stream_text", &stream_text, py::arg("frames"), py::arg("rate"), py::arg("dac_max"));
    m.def("_parse_stream_text", &parse_stream_text, py::arg("text"), py::arg("dac_max"));
    m.def("_simulate_beam", &simulate_beam, py::arg("frame"), py::arg("rate"),
          py::arg("scanner_pps"), py::arg("dac_max"), py::arg("reference"), py::arg("shape"));
    m.def("_write_preview", &write_preview, py::arg("frame"), py::arg("path"), py::arg("size"),
          py::arg("rate"), py::arg("dac_max"));
    py::class_<profile_filter>(m, "_ProfileFilter")
        .def(py::init<const std::optional<std::string> &, uint32_t,
                      const std::vector<std::pair<std::string, std::optional<std::string>>> &,
                      uint32_t>(),
             py::arg("path"), py::arg("rate"), py::arg("options"), py::arg("dac_max"))
        .def("apply", &profile_filter::apply, py::arg("frame"))
        .def("finish", &profile_filter::finish)
        .def("reset", &profile_filter::reset)
        .def("to_toml", &profile_filter::toml)
        .def_property_readonly("dac_max", &profile_filter::dac_max)
        .def_property_readonly("rate", &profile_filter::rate);
}

} // namespace glintraven_python
