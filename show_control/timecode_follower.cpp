#include "timecode_follower.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr int64_t longest_dark_us = 20000;
constexpr int64_t wait_again_us = 1000;

int64_t frame_at(long double seconds, double fps) {
    // A boundary that the arithmetic misses by a rounding error still counts.
    return static_cast<int64_t>(std::floor(seconds * static_cast<long double>(fps) + 1e-9L));
}
} // namespace

void follow_timecode_label(timecode_follower *f, const timecode_value &value,
                           const timecode_value &start, timecode_rate rate, int64_t at_us) {
    const long double seconds = timecode_seconds(value, start, rate);
    const long double length = timecode_seconds({0, 0, 0, 1}, {}, rate);
    // The label after the last one, about a label's length later: the timecode runs.
    const bool was_running = f->running;
    f->running = f->have && rate == f->label_rate &&
                 std::fabs(seconds - f->label_seconds - length) < length / 2 &&
                 static_cast<long double>(at_us - f->label_at_us) < 1.5e6L * length;
    f->label_rate = rate;
    f->have = true;
    f->label_seconds = seconds;
    f->label_length = length;
    f->label_at_us = at_us;
    // A label of neither the frame playing nor the one due next (the timecode jumped), one
    // over darkness, or one that sets a held timecode running: a step at once.
    const int64_t named = frame_at(f->label_seconds, f->show_fps);
    if (!f->following || named < f->next_frame - 2 || named > f->next_frame ||
        (f->running && !was_running)) {
        f->step_now = true;
    }
}

timecode_step follow_timecode_step(timecode_follower *f, int64_t at_us) {
    timecode_step step;
    const long double frame_length = 1.0L / f->show_fps;
    const int64_t shortest_us =
        std::clamp<int64_t>(std::llround(frame_length * 1e6L), 1, longest_dark_us);
    f->step_now = false;
    if (!f->have || at_us - f->label_at_us >= timecode_hold_us) {
        f->following = false;
        step.until_us = at_us + shortest_us;
        return step;
    }
    const long double since = static_cast<long double>(at_us - f->label_at_us) / 1e6L;
    // Running, the time goes on from the last label to just short of where the next is
    // due: a frame that starts on that label waits for it, and a timecode that stops
    // holds. A label on its own names its time.
    const long double now =
        f->label_seconds +
        (f->running ? std::clamp(since, -f->label_length, f->label_length - 1e-6L) : 0);
    const long double due = static_cast<long double>(f->next_frame) * frame_length;
    step.dark = false;
    if (f->following && std::fabs(now - due) <= frame_length / 2) {
        // Early, the frame playing goes on to its end; else the next one plays to its own.
        step.frame = now < due - 1e-9L ? f->next_frame - 1 : f->next_frame;
    } else {
        step.frame = frame_at(now, f->show_fps);
    }
    const long double left = static_cast<long double>(step.frame + 1) * frame_length - now;
    // Short of a label, the frame is asked for again a millisecond on.
    step.until_us = at_us + std::max(std::min<int64_t>(shortest_us, wait_again_us),
                                     static_cast<int64_t>(std::llround(left * 1e6L)));
    f->following = true;
    f->next_frame = step.frame + 1;
    const int64_t hold_ends = f->label_at_us + timecode_hold_us;
    if (step.until_us > hold_ends) {
        step.until_us = hold_ends;
        f->following = false; // cut short: the next boundary asks the timecode again
    }
    return step;
}

bool follow_artnet_timecode(timecode_follower *f, const artnet_packet &packet,
                            const timecode_value &start, int64_t at_us) {
    if (packet.kind != artnet_kind::timecode) {
        return false;
    }
    const artnet_timecode &t = packet.timecode;
    const timecode_value value = {t.hours, t.minutes, t.seconds, t.frames};
    const timecode_rate rate = static_cast<timecode_rate>(t.type);
    if (!timecode_valid(value, rate)) {
        return false;
    }
    follow_timecode_label(f, value, start, rate, at_us);
    return true;
}

int64_t timecode_step_frame(const timecode_step &step, uint64_t frame_count) {
    if (step.dark || step.frame < 0 || static_cast<uint64_t>(step.frame) >= frame_count) {
        return -1;
    }
    return step.frame;
}
