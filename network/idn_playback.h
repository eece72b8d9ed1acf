#pragma once
// Between the network thread and the output: the queue of what the session produced and
// the loop that plays it. Wave samples play in order unless they have waited longer than
// the latency (then they are dropped, counted, wherever they wait); a frame plays whole
// and repeats until a newer one arrives, and a newer frame replaces every frame still
// waiting; what waits is held to a number of bytes as well, the oldest wave samples going
// first. A sender's close ends its stream after what it sent has played: a blanked sample,
// then f (the front end plays out what it holds), then e=0. A stream that timed out, and
// the receiver's own stop, turn dark at once and drop what waited. Writes block while the
// front end is full, which is the device's backpressure: the network thread never waits
// for them.
#include "idn_session.h"
#include "receiver_output.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace glintraven_idn {

using glintraven_receiver::receiver_output;

enum class playback_count : uint8_t {
    wave_samples_late,  // dropped: they would have waited longer than the latency
    frames_replaced,    // a newer frame came before they were played
    samples_over_bound, // dropped: what waited held more bytes than the bound
    samples_thinned,    // dropped to bring a faster sender down to the highest rate
    samples_written,
    frames_played, // passes of a frame, repetitions included
    darks,
    count,
};
std::string_view playback_count_name(playback_count count);

// Microseconds of the steady clock, the time base of arrivals and the latency.
int64_t playback_now_us();

struct idn_playback {
    int64_t latency_us = 100000;
    size_t queue_bytes_max = 32u << 20;      // samples waiting, in bytes of their decoded form
    int64_t (*clock_us)() = playback_now_us; // the network thread's clock, for the latency
    std::mutex lock;
    std::condition_variable woken;
    std::deque<idn_output_event> queue; // guarded by lock
    size_t queued_bytes = 0;            // guarded by lock: samples in `queue`
    std::atomic<bool> abort{false};     // an immediate end waits: stop the frame being played
    std::array<std::atomic<uint64_t>, static_cast<size_t>(playback_count::count)> counts{};

    // The output thread's own: the frame that repeats while no newer one waits.
    bool repeating = false;
    idn_output_event current;

    void add(playback_count which, uint64_t n = 1) {
        counts[static_cast<size_t>(which)].fetch_add(n, std::memory_order_relaxed);
    }
    uint64_t get(playback_count which) const {
        return counts[static_cast<size_t>(which)].load(std::memory_order_relaxed);
    }
};

// Hands the session's events to the output (network thread). A frame replaces every frame
// waiting unplayed; an immediate end drops everything waiting; ends that follow each other
// are one; wave chunks older than the latency are dropped wherever they wait, and then the
// oldest wave chunks (or the frame waiting, when nothing else is left) until what waits
// fits in queue_bytes_max.
void playback_push(idn_playback *playback, std::vector<idn_output_event> *events);

// Plays until a stop is requested (receiver_stop_requested) or a write fails. Between
// waits it calls `between(output)` (the counts on SIGUSR1, for one). Returns false on a
// write error (errno set). The output is left as it was: the caller turns it dark.
template <typename Between>
bool run_playback(idn_playback *playback, receiver_output *output, Between between);

// One step of the loop: plays one waiting event, or one pass of the repeating frame, or
// waits up to 100 ms for something to come. A frame repeats only while nothing waits
// behind it. Returns false on a write error.
bool playback_step(idn_playback *playback, receiver_output *output);

template <typename Between>
bool run_playback(idn_playback *playback, receiver_output *output, Between between) {
    while (!glintraven_receiver::receiver_stop_requested()) {
        if (!playback_step(playback, output)) {
            return false;
        }
        between(output);
    }
    return true;
}

} // namespace glintraven_idn
