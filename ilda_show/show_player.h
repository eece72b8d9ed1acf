#pragma once
// Plays a show, a list of ILDA files, as one command stream: "r=" and "e=1" once before
// the first frame, the frames of every file in order (each repeated to fill its frame
// time), the whole list as many times as asked, then a blanked sample where the last one
// stood (when that one was lit) and one "f" at the end. The name "-" is standard input,
// which may be given more than once, or looped, only when it is a file.
//
// Each file is opened again for every pass and starts with the default palette. Memory
// holds one frame (its points and its lines) and the palette, whatever the show's size.
// A bad file ends the show at once: the frames before it have been written, nothing of
// the frame that failed, and no "f", so that the error does not look like a whole show.
#include <cstdint>
#include <cstdio>

struct show_settings {
    uint32_t point_rate = 30000; // points per second, written as the "r=" line
    uint32_t frame_rate = 30;    // frames per second; 0 plays every frame once
    uint32_t loops = 1;          // passes through the list; 0 plays it forever
    uint32_t dac_max = 4095;     // the highest output value
};

constexpr int show_played = 0;
constexpr int show_failed = 1; // a file could not be read, held no frame, or the stream
                               // could not be written

// Plays `file_count` files named by `files` onto `out`. Messages go to standard error.
// Returns show_played or show_failed. A show without frames writes nothing, says so and
// fails.
int play_show(const char *const files[], int file_count, const show_settings &settings, FILE *out);
