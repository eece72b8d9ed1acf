/*
 * Moves points from the shared protocol state to the receiver's output, in one loop. Each turn
 * brings the point clock up to date, then writes darkness that is owed, ends, writes a batch of
 * points, or waits. The link's lock is held while the state is read or changed and released around
 * the writes, so commands can still be applied while a write blocks.
 */
#include "etherdream_output.h"

#include <algorithm>
#include <cerrno>
#include <vector>

using namespace glintraven_receiver;

namespace glintraven_etherdream {

int64_t steady_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void request_dark(output_link *link) {
    // A counter, not a flag: a request made while the loop is writing still differs from the
    // loop's own count afterwards, and several made meanwhile cost one darkness.
    ++link->dark_requests;
    link->wake.notify_one();
}

std::chrono::nanoseconds time_to_dry(const etherdream_state &state) {
    if (state.playback != etherdream_playback_playing || state.clock_rate == 0) {
        return std::chrono::milliseconds(100);
    }
    double left = static_cast<double>(state.received) - state.clock_played;
    // With 600 points left at 30000 per second this is 20 ms, plus 0.1 ms so that the clock has
    // passed the end on waking.
    auto ns = static_cast<int64_t>(left / state.clock_rate * 1e9) + 100000;
    return std::chrono::nanoseconds(std::clamp<int64_t>(ns, 200000, 100000000));
}

void run_output(output_link *link, receiver_output *output) {
    std::unique_lock<std::mutex> lock(link->lock);
    uint64_t dark_done = 0;
    // Playback that ran dry, wherever the clock was advanced, turns the output dark.
    uint64_t underflows_seen = link->state.underflows;
    std::vector<etherdream_output_point> batch;
    while (!link->write_failed) {
        etherdream_advance(&link->state, steady_now_ns());
        if (link->state.underflows != underflows_seen) {
            underflows_seen = link->state.underflows;
            ++link->dark_requests;
        }
        bool written = true;
        batch.clear();
        // Checked before finish and before new points, so darkness already asked for is written
        // even when the loop is about to end.
        if (link->dark_requests != dark_done) {
            dark_done = link->dark_requests;
            lock.unlock();
            written = output_dark(output);
            lock.lock();
        } else if (link->finish) {
            break;
        } else {
            etherdream_output_point point;
            // At most 64 points are taken per turn, which bounds how many are still written after
            // a dark request arrives.
            while (batch.size() < 64 && etherdream_take_point(&link->state, &point)) {
                batch.push_back(point);
            }
            if (batch.empty()) {
                // Idle: a reader that has gone ends the receiver, rather than it answering
                // clients as if it played.
                if (output_reader_gone(output)) {
                    errno = EPIPE;
                    written = false;
                } else {
                    // Waiting releases the lock. An early or spurious wake only runs the loop
                    // again, which looks at everything afresh.
                    link->wake.wait_for(lock, time_to_dry(link->state));
                    continue;
                }
            }
        }
        if (written && !batch.empty()) {
            const uint32_t dac_max = link->dac_max;
            lock.unlock();
            for (const etherdream_output_point &taken : batch) {
                const etherdream_point &p = taken.point;
                output_enable(output);
                // Set for each point, since one batch can span a rate change.
                output_set_exact_rate(output, taken.rate);
                output_sample(output,
                              receiver_sample(p.x, p.y, std::max({p.r, p.g, p.b}), dac_max));
            }
            written = output_commit(output);
            lock.lock();
            link->points_written += batch.size();
        }
        if (!written) {
            link->write_failed = true;
            link->write_errno = errno;
            request_receiver_stop();
        }
    }
}

} // namespace glintraven_etherdream
