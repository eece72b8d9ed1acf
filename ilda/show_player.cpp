#include "show_player.h"

#include "frame_conversion.h"
#include "ilda_section_reader.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {
struct file_closer {
    void operator()(FILE *stream) const { std::fclose(stream); }
};
using file_handle = std::unique_ptr<FILE, file_closer>;

enum class file_result { played, failed, write_failed };

struct show_output {
    FILE *out;
    const show_settings *settings;
    bool started; // the "r=" and "e=1" lines are out
    std::vector<ilda_point> frame;
    std::string lines;
};

bool start_stream(show_output *output) {
    if (output->started) {
        return true;
    }
    output->started = true;
    return write_stream_start(output->out, output->settings->point_rate);
}

// Plays every frame of one file; counts them into *frames.
file_result play_file(show_output *output, const char *name, uint64_t *frames) {
    file_handle stream(std::fopen(name, "rb"));
    if (!stream) {
        int error = errno;
        std::fprintf(stderr, "glintraven_ilda: %s: cannot open: %s\n", name, std::strerror(error));
        return file_result::failed;
    }
    ilda_reader reader;
    start_ilda_reader(&reader, stream.get(), name);
    const show_settings &settings = *output->settings;
    for (;;) {
        switch (read_ilda_section(&reader, &output->frame)) {
        case ilda_section::failed:
            return file_result::failed;
        case ilda_section::end:
            return file_result::played;
        case ilda_section::palette:
            break;
        case ilda_section::frame: {
            uint32_t points = static_cast<uint32_t>(output->frame.size());
            format_frame_lines(output->frame, settings.converter_max, &output->lines);
            uint32_t repetitions =
                frame_repetitions(points, settings.point_rate, settings.frame_rate);
            if (!start_stream(output) ||
                !write_frame_lines(output->out, output->lines, repetitions)) {
                return file_result::write_failed;
            }
            ++*frames;
            break;
        }
        }
    }
}

int report_write_failure() {
    int error = errno;
    std::fprintf(stderr, "glintraven_ilda: writing the command stream failed: %s\n",
                 std::strerror(error));
    return show_failed;
}
} // namespace

int play_show(const char *const files[], int file_count, const show_settings &settings, FILE *out) {
    show_output output{out, &settings, false, {}, {}};
    for (uint32_t pass = 0; settings.loops == 0 || pass < settings.loops; ++pass) {
        uint64_t frames = 0;
        for (int i = 0; i < file_count; ++i) {
            switch (play_file(&output, files[i], &frames)) {
            case file_result::played:
                break;
            case file_result::failed:
                return show_failed;
            case file_result::write_failed:
                return report_write_failure();
            }
        }
        if (frames == 0) {
            break; // nothing to repeat
        }
    }
    if (!start_stream(&output) || !write_stream_end(out)) {
        return report_write_failure();
    }
    return show_played;
}
