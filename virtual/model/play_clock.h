#pragma once
// The pace of real-time playback: counted from an epoch, sample n is due at
// epoch + n / rate. Counting from an epoch instead of adding 1/rate per sample keeps the
// due times free of accumulated rounding over a run of any length.
#include <cmath>
#include <cstdint>

namespace glintraven_virtual {

struct play_clock {
    int64_t epoch_ns = 0;
    uint64_t played = 0; // samples played since the epoch

    // When sample n after the epoch is due, at `rate` samples per second (rate > 0).
    int64_t due_ns(uint64_t n, double rate) const {
        return epoch_ns + static_cast<int64_t>(std::llround(static_cast<double>(n) * 1e9 / rate));
    }
    // When the next sample is due.
    int64_t next_due_ns(double rate) const { return due_ns(played, rate); }
    // Counts anew from `at`.
    void restart(int64_t at) {
        epoch_ns = at;
        played = 0;
    }
};

} // namespace glintraven_virtual
