#pragma once
// Timecode to show frames: a timecode hh:mm:ss:ff at its own rate (film 24, EBU 25, drop
// frame 29.97, SMPTE 30) as a time, and the show frame that time names from a start
// timecode at the show's frame rate.
//
// Drop-frame timecode counts 30 frame numbers a second but skips the numbers 00 and 01 at
// the start of every minute that is not a multiple of ten, so that its count keeps to the
// real 30000/1001 frames a second.
#include <cstdint>
#include <string>

enum class timecode_rate : uint8_t { film = 0, ebu = 1, drop_frame = 2, smpte = 3 };

struct timecode_value {
    uint8_t hours = 0;
    uint8_t minutes = 0;
    uint8_t seconds = 0;
    uint8_t frames = 0;
};

// The frame numbers a second counts (24, 25, 30, 30).
uint32_t timecode_nominal_rate(timecode_rate rate);

// Whether `value` exists at `rate` (frames below the nominal rate; no skipped number of
// drop frame).
bool timecode_valid(const timecode_value &value, timecode_rate rate);

// Frames since 00:00:00:00, the skipped numbers of drop frame not counted.
int64_t timecode_frame_count(const timecode_value &value, timecode_rate rate);

// Reads "HH:MM:SS:FF" (or with ';' before FF, as drop frame is often written); frames are
// checked against the rate only when a timecode arrives.
bool parse_timecode_text(const char *text, timecode_value *value);

std::string timecode_text(const timecode_value &value);

// The time from `start` to `now` (both valid at `rate`) in seconds: frames of 1/24, 1/25,
// 1001/30000 or 1/30 s. Negative when `now` comes first.
long double timecode_seconds(const timecode_value &now, const timecode_value &start,
                             timecode_rate rate);

// The show frame at `now` (a valid timecode at `rate`) counted from `start` (read at the
// same rate) at `show_fps` frames a second: floor((time(now) - time(start)) * show_fps),
// exact when the two rates are equal or in whole ratio. Negative before the start.
int64_t timecode_show_frame(const timecode_value &now, const timecode_value &start,
                            timecode_rate rate, double show_fps);
