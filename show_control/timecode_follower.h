#pragma once
// Running timecode followed with the show's own frames: at each frame boundary of the
// output, which show frame plays and until when, so that every frame plays its 1/fps s of
// the timecode's time whatever the ratio of the timecode's rate to the show's.
//
// Between the labels of a running timecode its time runs with the clock, for at most one
// label's length: a timecode that stops holds its frame (for timecode_hold_us, then dark);
// a label on its own (not one label after the last) names its time. A boundary
// within half a frame of where the frame that follows is due plays that frame, ending on
// the timecode's own frame grid, so that neither the labels' coarser steps nor their
// jitter double or skip a frame; anything further off (a start, a jump, a stop) goes to
// the frame the timecode names, for what is left of it. Pure: the caller gives the times,
// in microseconds of one clock.
#include "artnet_reader.h"
#include "timecode_frames.h"

#include <cstdint>

// A stopped timecode's last frame is held this long, then the show is dark.
constexpr int64_t timecode_hold_us = 1000000;

struct timecode_follower {
    double show_fps = 30;          // frames a second of the show, above 0
    bool have = false;             // a label has come
    long double label_seconds = 0; // the last label's time since the start timecode
    timecode_rate label_rate = timecode_rate::ebu;
    long double label_length = 0; // how long one label lasts at its rate, in seconds
    int64_t label_at_us = 0;      // when it came
    bool running = false;         // it followed the label before it
    bool following = false;       // the last frame given followed on from the one before
    int64_t next_frame = 0;       // the frame due after it
    bool step_now = false;        // a label since the last step wants a step at once
};

// A label (valid at `rate`) came at `at_us`; `start` is the show's first frame. A label that
// names neither the frame playing nor the next (a jump), one over darkness and one that
// sets a held timecode running set `step_now`: the caller ends what it plays there and
// asks for a step.
void follow_timecode_label(timecode_follower *follower, const timecode_value &value,
                           const timecode_value &start, timecode_rate rate, int64_t at_us);

struct timecode_step {
    bool dark = true;     // no timecode yet, or it stopped timecode_hold_us ago
    int64_t frame = 0;    // otherwise the show frame: negative before the start
    int64_t until_us = 0; // the next boundary, after at_us
};

// The frame that plays from the boundary at `at_us`. Dark steps last at most 20 ms, so
// that a timecode that starts is followed at once; a frame ends where the hold runs out.
// Clears `step_now`.
timecode_step follow_timecode_step(timecode_follower *follower, int64_t at_us);

// An Art-Net packet that came at `at_us`: an ArtTimeCode whose time is valid at its rate is
// a label; anything else changes nothing. Returns whether it was a label.
bool follow_artnet_timecode(timecode_follower *follower, const artnet_packet &packet,
                            const timecode_value &start, int64_t at_us);

// The show frame that a step plays in a show of `frame_count` frames, or -1 for darkness:
// a dark step, or a frame before the show's first or after its last.
int64_t timecode_step_frame(const timecode_step &step, uint64_t frame_count);
