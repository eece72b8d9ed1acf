#pragma once
// The ILDA player under cues: the whole show held as sample lines, frame by frame, and where
// it stands (file and frame, playing, paused or stopped, its frame rate and looping),
// changed by OSC messages or by timecode, and read at each frame boundary. Pure: the
// sockets and the output are the caller's.
//
// OSC addresses (files and frames counted from 1, as the command line lists them):
//   /glintraven/ilda/file i N    the Nth file, from its first frame
//   /glintraven/ilda/frame i N   the Nth frame of the current file
//   /glintraven/ilda/play        play on from where it stands
//   /glintraven/ilda/pause       hold the current frame
//   /glintraven/ilda/stop        dark; play starts the current file again
//   /glintraven/ilda/fps f F     frames a second, 1 to 4294967295 as -f
//   /glintraven/ilda/loop i N    nonzero: the list again after its last frame; 0: dark there
// A stopped show (and one past its end without looping) stays dark until play: file, frame
// and pause cues then only choose where play starts.
#include "osc_reader.h"

#include <cstdint>
#include <string>
#include <vector>

struct show_frames {
    std::vector<std::string> lines; // each frame's sample lines
    std::vector<uint32_t> points;   // each frame's points
    std::vector<size_t> file_first; // the index of each file's first frame
    size_t frame_count() const { return lines.size(); }
};

// Reads every frame of the files (ILDA, "-" for standard input once) for the converter
// maximum. False, with the reader's message printed, when a file cannot be read; a show
// without any frame is refused too.
bool load_show_frames(const char *const files[], int file_count, uint32_t dac_max,
                      show_frames *show);

struct cue_state {
    size_t frame = 0;    // in the whole list
    bool playing = true; // false: paused, the frame held
    bool dark = false;   // stopped, or past the end without looping, or no timecode
    double fps = 30;
    bool loop = true;
    bool cut = false; // a stop or play: the frame or darkness being written ends now
    uint64_t applied = 0;
    uint64_t bad = 0;
};

constexpr double cue_fps_min = 1;
constexpr double cue_fps_max = UINT32_MAX;

enum class cue_outcome { applied, bad };

cue_outcome apply_ilda_osc(cue_state *state, const show_frames &show, const osc_message &message);

// The file that frame `frame` belongs to.
size_t file_of_frame(const show_frames &show, size_t frame);

// After a frame has been shown: the next one when playing (the list's first after its last
// when looping, dark otherwise).
void advance_cue(cue_state *state, const show_frames &show);

// How many times a frame of `points` points is written to last 1/fps s at `point_rate`
// (once for an fps of 0).
uint32_t cue_repetitions(uint32_t points, uint32_t point_rate, double fps);
