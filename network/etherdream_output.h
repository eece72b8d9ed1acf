#pragma once
// The output side of glintraven_etherdream: the loop of its output thread, which takes the
// points the protocol state lets play and writes them as the command stream, and turns the
// output dark whenever the network side asks or playback runs dry. Writes block while the
// front end is full (the device's backpressure); the network side never waits for them,
// since it shares only `output_link` with the loop, under its lock.
#include "etherdream_state.h"
#include "receiver_output.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace glintraven_etherdream {

using glintraven_receiver::receiver_output;

// What the network thread and the output thread share; every field under `lock`.
struct output_link {
    std::mutex lock;
    std::condition_variable wake; // the output thread waits on it
    etherdream_state state;
    uint64_t dark_requests = 0; // darkness asked for; the output thread follows each
    bool finish = false;        // the output thread turns dark and ends
    bool write_failed = false;  // then a stop is requested, and write_errno says why
    int write_errno = 0;
    uint64_t points_written = 0;
    uint32_t dac_max = 4095;
};

// Nanoseconds of the steady clock: the time base of the point clock.
int64_t steady_now_ns();

// Asks the output thread to turn dark (`link->lock` held by the caller).
void request_dark(output_link *link);

// How long the output thread may sleep while playing: until the point clock would have
// played everything, so that an underflow turns the output dark on time.
std::chrono::nanoseconds time_to_dry(const etherdream_state &state);

// The output thread: writes until `finish` (after its darkness) or a write fails (then it
// sets write_failed and requests the receiver's stop). An idle output whose reader has
// gone counts as a failed write (EPIPE).
void run_output(output_link *link, receiver_output *output);

} // namespace glintraven_etherdream
