#include "idn_playback.h"

#include <algorithm>
#include <chrono>

using namespace glintraven_stream;
using namespace glintraven_receiver;

namespace glintraven_idn {

std::string_view playback_count_name(playback_count count) {
    switch (count) {
    case playback_count::wave_samples_late:
        return "wave samples dropped as late";
    case playback_count::frames_replaced:
        return "frames replaced before playing";
    case playback_count::samples_over_bound:
        return "samples dropped over the queue bound";
    case playback_count::samples_thinned:
        return "samples thinned above the highest rate";
    case playback_count::samples_written:
        return "samples written";
    case playback_count::frames_played:
        return "frame passes played";
    case playback_count::darks:
        return "darks";
    case playback_count::count:
        break;
    }
    return "?";
}

int64_t playback_now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

namespace {
// Samples per write: small enough that an immediate end cuts a long frame short soon.
constexpr size_t samples_per_write = 256;

size_t bytes_of(const idn_output_event &event) {
    return event.samples.size() * sizeof(stream_sample);
}

// Counts what goes unplayed.
void count_dropped(idn_playback *playback, const idn_output_event &event) {
    if (event.what == idn_output_event::kind::wave) {
        playback->add(playback_count::wave_samples_late, event.samples.size());
    } else if (event.what == idn_output_event::kind::frame) {
        playback->add(playback_count::frames_replaced);
    }
}

bool is_end(const idn_output_event &event) {
    return event.what == idn_output_event::kind::end;
}

// Appends `event`; an end after an end is one (immediate when either is).
void append(idn_playback *playback, idn_output_event event) {
    if (is_end(event) && !playback->queue.empty() && is_end(playback->queue.back())) {
        playback->queue.back().at_once = playback->queue.back().at_once || event.at_once;
        return;
    }
    playback->queued_bytes += bytes_of(event);
    playback->queue.push_back(std::move(event));
}

// Removes the event at `index` (counted by the caller); two ends it leaves side by side
// become one.
void erase_at(idn_playback *playback, size_t index) {
    std::deque<idn_output_event> &queue = playback->queue;
    playback->queued_bytes -= bytes_of(queue[index]);
    queue.erase(queue.begin() + static_cast<std::ptrdiff_t>(index));
    if (index > 0 && index < queue.size() && is_end(queue[index - 1]) && is_end(queue[index])) {
        queue[index - 1].at_once = queue[index - 1].at_once || queue[index].at_once;
        queue.erase(queue.begin() + static_cast<std::ptrdiff_t>(index));
    }
}

// The latency and the byte bound (lock held). Events wait in the order they arrived, so
// the late ones are at the front: late wave chunks leave from there, and the few other
// events among them (a frame, an end) stay in their order. The byte bound then takes the
// oldest wave chunks, or the frame when nothing else is left.
void trim(idn_playback *playback, int64_t now_us) {
    std::deque<idn_output_event> &queue = playback->queue;
    std::vector<idn_output_event> kept;
    while (!queue.empty() && now_us - queue.front().arrival_us > playback->latency_us) {
        if (queue.front().what == idn_output_event::kind::wave) {
            playback->add(playback_count::wave_samples_late, queue.front().samples.size());
            playback->queued_bytes -= bytes_of(queue.front());
        } else if (!(is_end(queue.front()) && !kept.empty() && is_end(kept.back()))) {
            kept.push_back(std::move(queue.front()));
        } else {
            kept.back().at_once = kept.back().at_once || queue.front().at_once;
        }
        queue.pop_front();
    }
    if (!kept.empty() && !queue.empty() && is_end(kept.back()) && is_end(queue.front())) {
        queue.front().at_once = queue.front().at_once || kept.back().at_once;
        kept.pop_back();
    }
    for (auto event = kept.rbegin(); event != kept.rend(); ++event) {
        queue.push_front(std::move(*event));
    }
    while (playback->queued_bytes > playback->queue_bytes_max) {
        size_t oldest = queue.size();
        for (size_t i = 0; i < queue.size() && oldest == queue.size(); ++i) {
            oldest = queue[i].what == idn_output_event::kind::wave ? i : oldest;
        }
        for (size_t i = 0; i < queue.size() && oldest == queue.size(); ++i) {
            oldest = queue[i].what == idn_output_event::kind::frame ? i : oldest;
        }
        if (oldest == queue.size()) {
            break;
        }
        playback->add(playback_count::samples_over_bound, queue[oldest].samples.size());
        erase_at(playback, oldest);
    }
}

// Writes the samples at their rate, in pieces; stops early when an immediate end waits
// and `abortable`. Returns false on a write error.
bool write_samples(idn_playback *playback, receiver_output *output,
                   const std::vector<stream_sample> &samples, uint32_t rate, bool abortable) {
    output_enable(output);
    if (rate != 0) {
        output_set_rate(output, rate);
    }
    for (size_t start = 0; start < samples.size(); start += samples_per_write) {
        if (abortable && playback->abort.load()) {
            return output_commit(output);
        }
        size_t end = std::min(samples.size(), start + samples_per_write);
        uint64_t thinned = 0;
        for (size_t i = start; i < end; ++i) {
            if (!output_sample(output, samples[i])) {
                ++thinned;
            }
        }
        playback->add(playback_count::samples_thinned, thinned);
        playback->add(playback_count::samples_written, end - start - thinned);
        if (!output_commit(output)) {
            return false;
        }
    }
    return true;
}

// After a frame scanned once with nothing after it: the beam waits dark where it ended.
bool park_dark(receiver_output *output) {
    stream_sample blank;
    blank.x = output->last.x;
    blank.y = output->last.y;
    if (sample_is_lit(output->last)) {
        output_sample(output, blank);
    }
    return output_commit(output);
}
} // namespace

void playback_push(idn_playback *playback, std::vector<idn_output_event> *events) {
    if (events->empty()) {
        return;
    }
    {
        std::lock_guard<std::mutex> held(playback->lock);
        for (idn_output_event &event : *events) {
            if (event.what == idn_output_event::kind::end && event.at_once) {
                for (const idn_output_event &waiting : playback->queue) {
                    count_dropped(playback, waiting);
                }
                playback->queue.clear();
                playback->queued_bytes = 0;
                playback->abort.store(true);
            } else if (event.what == idn_output_event::kind::frame) {
                // Only the newest frame waits, so there is at most one to replace; it is
                // looked for from the newest end, where it mostly is.
                std::deque<idn_output_event> &queue = playback->queue;
                for (size_t i = queue.size(); i-- > 0;) {
                    if (queue[i].what == idn_output_event::kind::frame) {
                        playback->add(playback_count::frames_replaced);
                        erase_at(playback, i);
                        break;
                    }
                }
            }
            append(playback, std::move(event));
        }
        trim(playback, playback->clock_us());
    }
    events->clear();
    playback->woken.notify_one();
}

bool playback_step(idn_playback *playback, receiver_output *output) {
    idn_output_event event;
    bool have_event = false;
    {
        std::unique_lock<std::mutex> held(playback->lock);
        if (playback->queue.empty() && !playback->repeating) {
            playback->woken.wait_for(held, std::chrono::milliseconds(100));
        }
        trim(playback, playback->clock_us());
        if (!playback->queue.empty()) {
            event = std::move(playback->queue.front());
            playback->queue.pop_front();
            playback->queued_bytes -= bytes_of(event);
            have_event = true;
            if (event.what == idn_output_event::kind::end) {
                playback->abort.store(false);
            }
        }
    }
    if (!have_event) {
        if (!playback->repeating) {
            return true;
        }
        playback->add(playback_count::frames_played);
        if (!write_samples(playback, output, playback->current.samples, playback->current.rate,
                           true)) {
            return false;
        }
        // A pipe holds the repetitions back as the device plays; a file or a terminal does
        // not, so there they come at the frame's own pace (or sooner, for a newer frame).
        if (output->pipe_fd < 0 && output->rate != 0) {
            auto pass = std::chrono::microseconds(std::min<uint64_t>(
                1000000, playback->current.samples.size() * 1000000ull / output->rate));
            std::unique_lock<std::mutex> held(playback->lock);
            playback->woken.wait_for(held, pass, [&] { return !playback->queue.empty(); });
        }
        return true;
    }
    switch (event.what) {
    case idn_output_event::kind::wave:
        playback->repeating = false;
        return write_samples(playback, output, event.samples, event.rate, true);
    case idn_output_event::kind::frame: {
        playback->current = std::move(event);
        playback->repeating = !playback->current.once;
        playback->add(playback_count::frames_played);
        if (!write_samples(playback, output, playback->current.samples, playback->current.rate,
                           true)) {
            return false;
        }
        if (playback->current.once) {
            std::lock_guard<std::mutex> held(playback->lock);
            if (!playback->queue.empty()) {
                return true;
            }
        }
        return playback->current.once ? park_dark(output) : true;
    }
    case idn_output_event::kind::end:
        playback->repeating = false;
        playback->current = idn_output_event{};
        playback->add(playback_count::darks);
        // A close: what was written plays out (the blanked sample last), then the output
        // goes off. A sender that vanished: off at once.
        return event.at_once ? output_dark(output) : output_dark_after_playing(output);
    }
    return true;
}

} // namespace glintraven_idn
