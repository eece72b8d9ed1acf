#pragma once
// The timecode label after another, the way a clock counts them: the tests' reference for
// label arithmetic, independent of the counting under test.
#include "timecode_frames.h"

// The label after `v` at `rate`, skipping the labels that drop frame leaves out; a label
// past the day stays where it is.
inline timecode_value next_label(timecode_value v, timecode_rate rate) {
    do {
        if (v.hours == 24) {
            return v; // the day is over
        }
        if (++v.frames == timecode_nominal_rate(rate)) {
            v.frames = 0;
            if (++v.seconds == 60) {
                v.seconds = 0;
                if (++v.minutes == 60) {
                    v.minutes = 0;
                    ++v.hours;
                }
            }
        }
    } while (!timecode_valid(v, rate));
    return v;
}
