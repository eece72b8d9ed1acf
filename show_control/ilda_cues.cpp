/*
 * Turns ILDA files into one flat list of ready-made sample lines and keeps a play position in it
 * that OSC messages and frame boundaries move. Loading fills the list once; afterwards it is only
 * read, and cues change nothing but the cue state. The caller takes the state's frame at a
 * boundary and then advances it, so that index names the frame to be shown next. The lookups count
 * on a successful load, which leaves at least one file and one frame.
 */
#include "ilda_cues.h"

#include "frame_conversion.h"
#include "ilda_section_reader.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

using namespace glintraven_stream;

namespace {
constexpr std::string_view prefix = "/glintraven/ilda/";

// One whole number argument (i or h, or an f or d with no fraction).
bool whole_of(const osc_message &message, int64_t *value) {
    if (message.arguments.size() != 1 || !message.arguments[0].is_number()) {
        return false;
    }
    const double number = message.arguments[0].number;
    // Infinity equals its own floor, so it needs its own test. The 1e15 limit keeps the cast in
    // range and the whole numbers exact: 2.0 passes, 2.5 does not.
    if (!std::isfinite(number) || number != std::floor(number) || std::fabs(number) > 1e15) {
        return false;
    }
    *value = static_cast<int64_t>(number);
    return true;
}

size_t file_count(const show_frames &show) {
    return show.file_first.size();
}

// One past the file's last frame. With files starting at 0, 3, 3 and five frames in all, the ends
// are 3, 3 and 5; an empty file ends where it starts.
size_t file_end(const show_frames &show, size_t file) {
    return file + 1 < file_count(show) ? show.file_first[file + 1] : show.frame_count();
}
} // namespace

bool load_show_frames(const char *const files[], int count, uint32_t dac_max, show_frames *show) {
    std::vector<ilda_point> frame;
    std::string lines;
    for (int i = 0; i < count; ++i) {
        const bool standard_input = std::strcmp(files[i], "-") == 0;
        FILE *stream = standard_input ? stdin : std::fopen(files[i], "rb");
        const char *name = standard_input ? "standard input" : files[i];
        if (stream == nullptr) {
            std::fprintf(stderr, "glintraven_ilda: %s: cannot open: %s\n", name,
                         std::strerror(errno));
            return false;
        }
        // Recorded before any frame is read, so a file without frames still takes its number and
        // later files keep theirs.
        show->file_first.push_back(show->frame_count());
        ilda_reader reader;
        start_ilda_reader(&reader, stream, name);
        ilda_section section;
        while ((section = read_ilda_section(&reader, &frame)) != ilda_section::end) {
            if (section == ilda_section::failed) {
                if (!standard_input) {
                    std::fclose(stream);
                }
                return false;
            }
            if (section != ilda_section::frame) {
                continue;
            }
            format_frame_lines(frame, dac_max, &lines);
            // Lines and points grow together: one frame index serves both.
            show->lines.push_back(lines);
            show->points.push_back(static_cast<uint32_t>(frame.size()));
        }
        if (!standard_input) {
            std::fclose(stream);
        }
    }
    if (show->frame_count() == 0) {
        std::fprintf(stderr, "glintraven_ilda: no frame to play: the show holds none\n");
        return false;
    }
    return true;
}

size_t file_of_frame(const show_frames &show, size_t frame) {
    size_t file = 0;
    // The <= steps over empty files: with starts 0, 3, 3, frame 3 belongs to the third file, not
    // the empty second.
    while (file + 1 < file_count(show) && show.file_first[file + 1] <= frame) {
        ++file;
    }
    return file;
}

cue_outcome apply_ilda_osc(cue_state *state, const show_frames &show, const osc_message &message) {
    const std::string_view address = message.address;
    // Each refusal is counted once and comes before any other change to the state.
    const auto bad = [&] {
        ++state->bad;
        return cue_outcome::bad;
    };
    // A shorter address gives a shorter substr and fails here, so the substr below cannot start
    // past the end and throw.
    if (address.substr(0, prefix.size()) != prefix) {
        return bad();
    }
    const std::string_view what = address.substr(prefix.size());
    int64_t number = 0;
    if (what == "file") {
        // A file without frames cannot be shown: refused like one that is not there.
        if (!whole_of(message, &number) || number < 1 ||
            static_cast<uint64_t>(number) > file_count(show)) {
            return bad();
        }
        const size_t file = static_cast<size_t>(number - 1); // in range: checked above
        if (show.file_first[file] == file_end(show, file)) {
            return bad();
        }
        // Stopped (or past the end) stays dark until play; paused shows the frame.
        state->frame = show.file_first[file];
    } else if (what == "frame") {
        const size_t file = file_of_frame(show, state->frame);
        const size_t first = show.file_first[file];
        if (!whole_of(message, &number) || number < 1 ||
            static_cast<uint64_t>(number) > file_end(show, file) - first) {
            return bad();
        }
        state->frame = first + static_cast<size_t>(number - 1);
    } else if (what == "play" || what == "pause" || what == "stop") {
        if (!message.arguments.empty()) {
            return bad();
        }
        if (what == "stop") {
            state->dark = true;
            state->playing = false;
            state->frame = show.file_first[file_of_frame(show, state->frame)];
            // Asks the writer to end the current output now instead of at the next boundary.
            state->cut = true;
        } else if (what == "play") {
            state->playing = true;
            state->dark = false;
            state->cut = true;
        } else {
            state->playing = false; // a stopped show stays dark
        }
    } else if (what == "fps") {
        // As -f: at least one frame a second, so that no frame outlasts a second.
        if (message.arguments.size() != 1 || !message.arguments[0].is_number() ||
            !(message.arguments[0].number >= cue_fps_min) ||
            !(message.arguments[0].number <= cue_fps_max)) {
            // The negated comparisons also refuse NaN, for which every ordered comparison is
            // false.
            return bad();
        }
        state->fps = message.arguments[0].number;
    } else if (what == "loop") {
        if (!whole_of(message, &number)) {
            return bad();
        }
        state->loop = number != 0;
    } else {
        return bad();
    }
    ++state->applied;
    return cue_outcome::applied;
}

void advance_cue(cue_state *state, const show_frames &show) {
    if (!state->playing || state->dark) {
        return;
    }
    if (state->frame + 1 < show.frame_count()) {
        ++state->frame;
    } else if (state->loop) {
        state->frame = 0;
    } else {
        // Without a cut, the last frame still gets its full time. Play then starts the whole list
        // again, whereas a stop goes back only to the current file.
        state->dark = true;
        state->playing = false;
        state->frame = 0;
    }
}

uint32_t cue_repetitions(uint32_t points, uint32_t point_rate, double fps) {
    if (!(fps > 0)) {
        return 1;
    }
    // Rounds to the nearest whole pass: 300 points at 30000 points/s and 30 fps give 3.33, so 3.
    // Zero points count as one to avoid dividing by zero.
    const double repetitions = std::floor(point_rate / (fps * (points == 0 ? 1 : points)) + 0.5);
    // A frame too long for its time is still written once, and the upper limit comes before the
    // cast, which is undefined for a double out of range.
    return repetitions < 1            ? 1
           : repetitions > UINT32_MAX ? UINT32_MAX
                                      : static_cast<uint32_t>(repetitions);
}
