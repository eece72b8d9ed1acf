// Fuzz target: ArtTimeCode packets as the ILDA player reads them, to show frames.
//
// Input: one datagram.
// Checks: a packet read as timecode names a time in its type's range; a valid label maps to
// a frame count below a day's, to show frame 0 from itself, and to no frame before the
// start when it is the start.
#include "artnet_reader.h"
#include "fuzz_check.h"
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
    return 0;
}
