#pragma once
// Between the network thread and the output: the queue of what the session produced and
// the loop that plays it. Wave samples play in order unless they have waited longer than
// the latency (then the oldest go first, counted); a frame plays whole and repeats until a
// newer one arrives, and only the newest waiting frame is kept; an end turns the output
// dark. Writes block while the front end is full, which is the device's backpressure:
// the network thread never waits for them.
#include "idn_session.h"
#include "receiver_output.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

enum class playback_count : uint8_t {
    wave_samples_late, // dropped: they would have waited longer than the latency
    frames_replaced,   // a newer frame came before they were played
    samples_thinned,   // dropped to bring a faster sender down to the highest rate
    samples_written,
    frames_played, // passes of a frame, repetitions included
    darks,
    count,
};
std::string_view playback_count_name(playback_count count);

struct idn_playback {
    int64_t latency_us = 100000;
    std::mutex lock;
    std::condition_variable woken;
    std::deque<idn_output_event> queue; // guarded by lock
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

// Microseconds of the steady clock, the time base of arrivals and the latency.
int64_t playback_now_us();

// Hands the session's events to the output (network thread). Frames waiting unplayed are
// replaced by a newer one; an immediate end drops everything waiting; wave chunks older
// than the latency are dropped from the front.
void playback_push(idn_playback *playback, std::vector<idn_output_event> *events);

// Plays until a stop is requested (receiver_stop_requested) or a write fails. Between
// waits it calls `between(output)` (the counts on SIGUSR1, for one). Returns false on a
// write error (errno set). The output is left as it was: the caller turns it dark.
template <typename Between>
bool run_playback(idn_playback *playback, receiver_output *output, Between between);

// One step of the loop: plays one waiting event, or one pass of the repeating frame, or
// waits up to 100 ms for something to come. Returns false on a write error.
bool playback_step(idn_playback *playback, receiver_output *output);

template <typename Between>
bool run_playback(idn_playback *playback, receiver_output *output, Between between) {
    while (!receiver_stop_requested()) {
        if (!playback_step(playback, output)) {
            return false;
        }
        between(output);
    }
    return true;
}
