/*
 * Turns a list of ILDA files into one command stream, reading section by section and writing each
 * frame before the next is read. play_show checks standard input first, then runs the passes;
 * play_file opens a source and hands a fresh reader to play_sections, which formats and writes the
 * frames. One show_output lives through all passes and carries what must outlast a file: whether
 * the stream has started, the last sample and the position of standard input.
 */
#include "show_player.h"

#include "frame_conversion.h"
#include "ilda_section_reader.h"
#include "stream_access.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace glintraven_stream;

namespace {
struct file_closer {
    void operator()(FILE *stream) const { std::fclose(stream); }
};
using file_handle = std::unique_ptr<FILE, file_closer>;

// Keeps a failed write apart from a failed read, because play_show prints a message of its own
// only for write_failed.
enum class file_result { played, failed, write_failed };

struct show_output {
    FILE *out;
    const show_settings *settings;
    bool started; // the "r=" and "e=1" lines are out
    std::vector<ilda_point> frame;
    std::string lines;
    stream_sample last;     // the last sample written
    long standard_input_at; // where standard input started, for a later pass; -1 unknown
    // Per file of the show: an index past its palette was reported (once a show, not
    // once a pass, so that a looping show does not repeat it).
    std::vector<bool> index_warned;
};

constexpr const char *standard_input_name = "-";
constexpr const char *standard_input_label = "standard input";

bool is_standard_input(const char *name) {
    // The whole name must match: "-" is standard input, while "./-" opens a file of that name.
    return std::strcmp(name, standard_input_name) == 0;
}

// Standard input from where it started: a file it was redirected from can be read
// again, a pipe cannot.
bool standard_input_from_its_start(show_output *output) {
    // The first use only records the position, which need not be 0. A pipe leaves it at -1, so
    // this branch would be taken again; standard_input_suffices has to refuse such a show
    // beforehand.
    if (output->standard_input_at < 0) {
        stream_read_binary(stdin);
        output->standard_input_at = std::ftell(stdin);
        return true;
    }
    // The seek also clears the end-of-file state that the previous reading left on stdin.
    return std::fseek(stdin, output->standard_input_at, SEEK_SET) == 0;
}

bool start_stream(show_output *output) {
    if (output->started) {
        return true;
    }
    output->started = true;
    return write_stream_start(output->out, output->settings->point_rate);
}

file_result play_sections(show_output *output, ilda_reader *reader, uint64_t *frames);

// Plays every frame of the show's file number `file`; counts them into *frames.
file_result play_file(show_output *output, int file, const char *name, uint64_t *frames) {
    // Stays empty for standard input, so stdin is not closed on return and a later use can seek
    // it.
    file_handle opened;
    FILE *stream = stdin;
    if (is_standard_input(name)) {
        name = standard_input_label;
        if (!standard_input_from_its_start(output)) {
            // Saved first, since fprintf may change errno.
            int error = errno;
            std::fprintf(stderr, "glintraven_ilda: %s: cannot read it again: %s\n", name,
                         std::strerror(error));
            return file_result::failed;
        }
    } else {
        opened.reset(std::fopen(name, "rb"));
        if (!opened) {
            int error = errno;
            std::fprintf(stderr, "glintraven_ilda: %s: cannot open: %s\n", name,
                         std::strerror(error));
            return file_result::failed;
        }
        stream = opened.get();
    }
    ilda_reader reader;
    start_ilda_reader(&reader, stream, name);
    // The reader lives for one file in one pass, so the flag is lent to it here and taken back
    // below, also when the file failed.
    reader.index_warned = output->index_warned[static_cast<size_t>(file)];
    file_result result = play_sections(output, &reader, frames);
    output->index_warned[static_cast<size_t>(file)] = reader.index_warned;
    return result;
}

file_result play_sections(show_output *output, ilda_reader *reader, uint64_t *frames) {
    const show_settings &settings = *output->settings;
    for (;;) {
        switch (read_ilda_section(reader, &output->frame)) {
        case ilda_section::failed:
            return file_result::failed;
        case ilda_section::end:
            return file_result::played;
        case ilda_section::palette:
            break;
        case ilda_section::frame: {
            uint32_t points = static_cast<uint32_t>(output->frame.size());
            format_frame_lines(output->frame, settings.dac_max, &output->lines);
            uint32_t repetitions =
                frame_repetitions(points, settings.point_rate, settings.frame_rate);
            // The start is written only once a frame has been read, which is why a show without
            // frames leaves the output empty.
            if (!start_stream(output) ||
                !write_frame_lines(output->out, output->lines, repetitions)) {
                return file_result::write_failed;
            }
            // An empty frame has no back() to take; the sample of the frame before it stays the
            // last, though the empty one still counts.
            if (points != 0) {
                output->last = ilda_point_sample(output->frame.back(), settings.dac_max);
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

// Standard input can be read more than once only when it is a file.
bool standard_input_suffices(const char *const files[], int file_count,
                             const show_settings &settings) {
    int uses = 0;
    for (int i = 0; i < file_count; ++i) {
        uses += is_standard_input(files[i]) ? 1 : 0;
    }
    // One "-" with loops 1 passes without asking for a position; two of them, or loops 0 or 3,
    // need ftell to succeed.
    if (uses == 0 || (uses == 1 && settings.loops == 1) || std::ftell(stdin) >= 0) {
        return true;
    }
    std::fprintf(stderr, "glintraven_ilda: standard input is not a file and can be read only "
                         "once: give - once, and -n 1\n");
    return false;
}
} // namespace

int play_show(const char *const files[], int file_count, const show_settings &settings, FILE *out) {
    if (!standard_input_suffices(files, file_count, settings)) {
        return show_failed;
    }
    show_output output{out, &settings, false, {},
                       {},  {},        -1,    std::vector<bool>(static_cast<size_t>(file_count))};
    uint64_t show_frames = 0;
    // With loops 0 the first test holds for every pass, so only a failure or a pass without frames
    // ends the show.
    for (uint32_t pass = 0; settings.loops == 0 || pass < settings.loops; ++pass) {
        uint64_t frames = 0;
        for (int i = 0; i < file_count; ++i) {
            switch (play_file(&output, i, files[i], &frames)) {
            case file_result::played:
                break;
            case file_result::failed:
                return show_failed;
            case file_result::write_failed:
                return report_write_failure();
            }
        }
        show_frames += frames;
        // Without this, a looping show of files that hold only palettes would run forever and
        // write nothing.
        if (frames == 0) {
            break; // nothing to repeat
        }
    }
    if (show_frames == 0) {
        std::fprintf(stderr, "glintraven_ilda: no frame to play: the show holds none\n");
        return show_failed;
    }
    if (!write_stream_end(out, output.last)) {
        return report_write_failure();
    }
    return show_played;
}
