/*
 * Queues the command stream as text in the output and writes it out on a commit, while
 * process-wide flags and a self-pipe carry stop requests into the waits. A receiver calls
 * output_begin first, then enables, sets a rate and adds samples; these only append lines, and
 * nothing leaves until output_commit or one of the two dark calls. Signal handlers set a flag and,
 * for a stop, write a byte to the pipe, which also ends a wait for room in the output.
 */
#include "receiver_output.h"

#include "output_pipe.h"
#include "sample_scaling.h"
#include "stream_writer.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace glintraven_receiver {

using namespace glintraven_stream;

stream_sample receiver_sample(int16_t x, int16_t y, uint16_t level, uint32_t dac_max) {
    return sample_at_level(coordinate_from_signed16(x, dac_max),
                           coordinate_from_signed16(y, dac_max), level, 65535, dac_max);
}

bool output_begin(receiver_output *output, FILE *out, uint32_t dac_max, uint32_t max_rate) {
    *output = receiver_output{};
    output->out = out;
    output->dac_max = dac_max;
    output->max_rate = max_rate;
    // Matches the r= line queued below, so that a sender at the maximum rate adds no second one.
    output->rate = max_rate;
    output->last = receiver_sample(0, 0, 0, dac_max);
    int fd = fileno(out);
    // Text still held by stdio must go out before the descriptor is written directly, or the lines
    // would change order. If either step fails, the output stays on the stdio path.
    if (fflush(out) == 0 && output_pipe_make_short(fd, 4096) >= 0) {
        output->pipe_fd = fd;
    }
    // Clears what the pipe setup may have left, so that errno after a failure comes from the
    // write.
    errno = 0;
    append_rate_line(&output->text, max_rate);
    return output_commit(output);
}

void output_enable(receiver_output *output) {
    if (!output->enabled) {
        append_enable_line(&output->text, 1);
        output->enabled = true;
    }
}

uint32_t output_set_rate(receiver_output *output, uint32_t rate) {
    rate = rate == 0 ? 1 : rate;
    uint64_t max = output->max_rate;
    uint32_t used = rate;
    output->thin_keep = 1;
    output->thin_of = 1;
    if (rate > max) {
        used = output->max_rate;
        // Within 1% above the maximum plays as the maximum; beyond, keep max of every rate.
        if (static_cast<uint64_t>(rate) * 100 > max * 101) {
            output->thin_keep = max;
            output->thin_of = rate;
        }
    }
    uint64_t last = output->rate;
    uint64_t difference = used > last ? used - last : last - used;
    // After a line of 30000, a difference of 150 writes nothing and 151 writes a new line. The
    // comparison is with the last line written, so a slow drift still adds up to a change.
    if (difference * 1000 > last * 5) {
        append_rate_line(&output->text, used);
        output->rate = used;
    }
    return used;
}

void output_set_exact_rate(receiver_output *output, uint32_t rate) {
    output->thin_keep = 1;
    output->thin_of = 1;
    if (rate != output->rate) {
        append_rate_line(&output->text, rate);
        output->rate = rate;
    }
}

bool output_sample(receiver_output *output, const stream_sample &sample) {
    if (output->thin_keep != output->thin_of) {
        // Bresenham over the samples: keep one whenever the phase passes a whole sample.
        output->thin_phase += output->thin_keep;
        // At 45000 against a maximum of 30000 the phase runs 30000 (dropped), 60000 (kept, 15000
        // left), 45000 (kept, 0 left): two of every three samples stay. A dropped sample does not
        // become the last position.
        if (output->thin_phase < output->thin_of) {
            return false;
        }
        output->thin_phase -= output->thin_of;
    }
    append_sample_line(&output->text, sample);
    output->last = sample;
    return true;
}

namespace {
int64_t steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Writes all of `text` to the non-blocking pipe, waiting for room; after a stop request
// for at most a second more.
bool write_pipe(receiver_output *output, std::string_view text) {
    // A write may take only part of the text; the rest is tried again after each wait.
    while (!text.empty()) {
        ssize_t written = write(output->pipe_fd, text.data(), text.size());
        if (written > 0) {
            text.remove_prefix(static_cast<size_t>(written));
            continue;
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            return false;
        }
        int timeout_ms = -1;
        if (receiver_stop_requested()) {
            // Set once and kept for later commits, so that several blocked writes after a stop
            // share one second instead of getting one each.
            if (output->stop_deadline_ms < 0) {
                output->stop_deadline_ms = steady_ms() + 1000;
            }
            timeout_ms =
                static_cast<int>(std::max<int64_t>(0, output->stop_deadline_ms - steady_ms()));
            if (timeout_ms == 0) {
                errno = ETIMEDOUT;
                return false;
            }
        }
        // The wake descriptor is watched too because the wait has no timeout before a stop; a
        // request must end it so that the deadline starts.
        pollfd fds[2] = {{output->pipe_fd, POLLOUT, 0}, {receiver_wake_fd(), POLLIN, 0}};
        // Once stopping, the wake descriptor stays readable: wait on the pipe alone.
        nfds_t count = receiver_stop_requested() || fds[1].fd < 0 ? 1 : 2;
        // A timeout or an interrupted wait is no error here: the loop tries the write again and
        // then checks the deadline.
        if (poll(fds, count, timeout_ms) < 0 && errno != EINTR) {
            return false;
        }
    }
    return true;
}
} // namespace

bool output_commit(receiver_output *output) {
    if (output->text.empty()) {
        return true;
    }
    bool written = output->pipe_fd >= 0
                       ? write_pipe(output, output->text)
                       : write_stream_text(output->out, output->text) && fflush(output->out) == 0;
    // Cleared after a failure too, so a later commit does not send again lines that were partly
    // written.
    output->text.clear();
    return written;
}

bool output_reader_gone(const receiver_output *output) {
    if (output->pipe_fd < 0) {
        return false;
    }
    pollfd fd{output->pipe_fd, POLLOUT, 0};
    // A zero timeout makes this a check without waiting; poll reports POLLERR and POLLHUP without
    // being asked for them.
    return poll(&fd, 1, 0) > 0 && (fd.revents & (POLLERR | POLLHUP)) != 0;
}

bool output_dark(receiver_output *output) {
    if (!output->enabled) {
        return output_commit(output);
    }
    // The e=0 goes before the blanked sample, the reverse of output_dark_after_playing. Samples
    // already queued stay ahead of it in the text.
    append_enable_line(&output->text, 0);
    stream_sample blank;
    blank.x = output->last.x;
    blank.y = output->last.y;
    // Appended directly rather than through output_sample, because thinning could drop it.
    append_sample_line(&output->text, blank);
    append_flush_line(&output->text);
    output->enabled = false;
    output->last = blank;
    output->thin_phase = 0;
    return output_commit(output);
}

bool output_dark_after_playing(receiver_output *output) {
    if (!output->enabled) {
        return output_commit(output);
    }
    stream_sample blank;
    blank.x = output->last.x;
    blank.y = output->last.y;
    append_sample_line(&output->text, blank);
    append_flush_line(&output->text);
    append_enable_line(&output->text, 0);
    output->enabled = false;
    output->last = blank;
    // The next sender's thinning starts afresh, not from this one's remainder.
    output->thin_phase = 0;
    return output_commit(output);
}

namespace {
std::atomic<bool> stop_requested{false};
std::atomic<bool> stop_signalled{false};
std::atomic<bool> counts_requested{false};
// The self-pipe: its write end gets a byte on a stop, which no one reads, so that the
// read end stays readable for every wait.
int wake_pipe[2] = {-1, -1};

void wake_all() {
    if (wake_pipe[1] >= 0) {
        // The handler may interrupt code that is about to read errno, so the write must not change
        // it.
        int saved = errno;
        char byte = 1;
        (void)!write(wake_pipe[1], &byte, 1);
        errno = saved;
    }
}

void on_stop_signal(int) {
    // The flags are stored before the wake byte, so a woken thread finds them set; the signalled
    // flag comes first, so whoever sees this handler's stop request also sees that a signal caused
    // it.
    stop_signalled.store(true);
    stop_requested.store(true);
    wake_all();
}

void on_counts_signal(int) {
    counts_requested.store(true);
}
} // namespace

bool install_receiver_signals() {
    // The pipe must exist before the handlers that write to it; a repeated call keeps the first
    // one. Non-blocking, so that a full pipe cannot hang a handler.
    if (wake_pipe[0] < 0 && pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) < 0) {
        return false;
    }
    struct sigaction stop {};
    stop.sa_handler = on_stop_signal;
    sigemptyset(&stop.sa_mask);
    // Restarted, so that a blocked write to the front end goes on instead of failing.
    stop.sa_flags = SA_RESTART;
    struct sigaction counts = stop;
    counts.sa_handler = on_counts_signal;
    struct sigaction ignore = stop;
    ignore.sa_handler = SIG_IGN;
    return sigaction(SIGINT, &stop, nullptr) == 0 && sigaction(SIGTERM, &stop, nullptr) == 0 &&
           sigaction(SIGHUP, &stop, nullptr) == 0 && sigaction(SIGUSR1, &counts, nullptr) == 0 &&
           sigaction(SIGPIPE, &ignore, nullptr) == 0;
}

bool receiver_stop_requested() {
    return stop_requested.load();
}

bool receiver_stop_signalled() {
    return stop_signalled.load();
}

void request_receiver_stop() {
    stop_requested.store(true);
    wake_all();
}

bool receiver_take_counts_request() {
    // Reading and clearing in one step loses no signal arriving in between; several signals before
    // a call give a single true.
    return counts_requested.exchange(false);
}

int receiver_wake_fd() {
    return wake_pipe[0];
}

void print_receiver_counts(FILE *err, std::string_view program,
                           const std::vector<receiver_count> &counts) {
    // Built whole and written with one call, so that the report is not issued piece by piece.
    std::string text(program);
    text += " counts:\n";
    for (const receiver_count &count : counts) {
        text += "  ";
        text += count.name;
        text += ": ";
        text += std::to_string(count.value);
        text += "\n";
    }
    (void)fwrite(text.data(), 1, text.size(), err);
    (void)fflush(err);
}

} // namespace glintraven_receiver
