#include "timecode_frames.h"

#include <cmath>
#include <cstdio>

uint32_t timecode_nominal_rate(timecode_rate rate) {
    switch (rate) {
    case timecode_rate::film:
        return 24;
    case timecode_rate::ebu:
        return 25;
    case timecode_rate::drop_frame:
    case timecode_rate::smpte:
        break;
    }
    return 30;
}

bool timecode_valid(const timecode_value &v, timecode_rate rate) {
    if (v.hours > 23 || v.minutes > 59 || v.seconds > 59 ||
        v.frames >= timecode_nominal_rate(rate)) {
        return false;
    }
    return !(rate == timecode_rate::drop_frame && v.seconds == 0 && v.frames < 2 &&
             v.minutes % 10 != 0);
}

int64_t timecode_frame_count(const timecode_value &v, timecode_rate rate) {
    const int64_t per_second = timecode_nominal_rate(rate);
    const int64_t total_minutes = int64_t{v.hours} * 60 + v.minutes;
    int64_t count = (total_minutes * 60 + v.seconds) * per_second + v.frames;
    if (rate == timecode_rate::drop_frame) {
        count -= 2 * (total_minutes - total_minutes / 10);
    }
    return count;
}

bool parse_timecode_text(const char *text, timecode_value *value) {
    // Exactly "DD:DD:DD:DD" (or ';' before the frames): two digits a field, nothing else.
    unsigned fields[4];
    for (size_t field = 0; field < 4; ++field) {
        const char *at = text + field * 3;
        for (size_t i = 0; i < 2; ++i) {
            if (at[i] < '0' || at[i] > '9') {
                return false;
            }
        }
        fields[field] = static_cast<unsigned>((at[0] - '0') * 10 + (at[1] - '0'));
        const char after = at[2];
        const bool good = field < 2    ? after == ':'
                          : field == 2 ? after == ':' || after == ';'
                                       : after == '\0';
        if (!good) {
            return false;
        }
    }
    if (fields[0] > 23 || fields[1] > 59 || fields[2] > 59 || fields[3] > 29) {
        return false;
    }
    value->hours = static_cast<uint8_t>(fields[0]);
    value->minutes = static_cast<uint8_t>(fields[1]);
    value->seconds = static_cast<uint8_t>(fields[2]);
    value->frames = static_cast<uint8_t>(fields[3]);
    return true;
}

std::string timecode_text(const timecode_value &v) {
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u:%02u", v.hours, v.minutes, v.seconds,
                  v.frames);
    return text;
}

long double timecode_seconds(const timecode_value &now, const timecode_value &start,
                             timecode_rate rate) {
    const int64_t frames = timecode_frame_count(now, rate) - timecode_frame_count(start, rate);
    // Seconds are frames * den / num: 1/24, 1/25, 1001/30000, 1/30.
    long double numerator = timecode_nominal_rate(rate);
    long double denominator = 1;
    if (rate == timecode_rate::drop_frame) {
        numerator = 30000;
        denominator = 1001;
    }
    return static_cast<long double>(frames) * denominator / numerator;
}

int64_t timecode_show_frame(const timecode_value &now, const timecode_value &start,
                            timecode_rate rate, double show_fps) {
    const long double shown =
        timecode_seconds(now, start, rate) * static_cast<long double>(show_fps);
    // A frame boundary that the arithmetic misses by a rounding error still counts.
    return static_cast<int64_t>(std::floor(shown + 1e-9L));
}
