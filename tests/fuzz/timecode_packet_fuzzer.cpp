// Fuzz target: ArtTimeCode packets as the ILDA player reads them, to show frames.
//
// Input: one datagram.
// Checks: a packet read as timecode names a time in its type's range; a valid label maps to
// a frame count below a day's, to show frame 0 from itself, and to no frame before the
// start when it is the start; followed, it gives steps that move on in time, its own frame
// at once, and darkness once the hold is over.
#include "artnet_reader.h"
#include "fuzz_check.h"
#include "timecode_follower.h"
#include "timecode_frames.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const artnet_packet packet = read_artnet_packet(data, size);
    if (packet.kind != artnet_kind::timecode) {
        return 0;
    }
    const artnet_timecode &t = packet.timecode;
    FUZZ_CHECK(t.type <= 3 && t.hours <= 23 && t.minutes <= 59 && t.seconds <= 59);
    const timecode_rate rate = static_cast<timecode_rate>(t.type);
    const timecode_value now = {t.hours, t.minutes, t.seconds, t.frames};
    if (!timecode_valid(now, rate)) {
        return 0;
    }
    const int64_t count = timecode_frame_count(now, rate);
    FUZZ_CHECK(count >= 0 && count < 24 * 3600 * 30);
    const timecode_value zero;
    FUZZ_CHECK(timecode_show_frame(now, zero, rate, 30000.0 / 1001) >= 0);
    FUZZ_CHECK(timecode_show_frame(now, now, rate, 25) == 0);
    FUZZ_CHECK(timecode_show_frame(zero, now, rate, 25) <= 0);
    for (double fps : {1.0, 30000.0 / 1001, 4294967295.0}) {
        timecode_follower follower;
        follower.show_fps = fps;
        follow_timecode_label(&follower, now, zero, rate, 1000);
        FUZZ_CHECK(follower.step_now);
        timecode_step step = follow_timecode_step(&follower, 1000);
        FUZZ_CHECK(!step.dark && step.frame == timecode_show_frame(now, zero, rate, fps));
        for (int i = 0; i < 4 && !step.dark; ++i) {
            const int64_t at = step.until_us;
            step = follow_timecode_step(&follower, at);
            FUZZ_CHECK(step.until_us > at && step.until_us <= 1000 + timecode_hold_us + 20000);
        }
        FUZZ_CHECK(follow_timecode_step(&follower, 1000 + timecode_hold_us).dark);
    }
    return 0;
}
