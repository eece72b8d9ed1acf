#pragma once
// What the network receivers write and how they stop: the command stream on standard
// output through the stream writer, with its darkness, rate lines and thinning; the
// mapping of network points onto samples; the signals; the counts on standard error.
//
// The output is owned by one thread, the one that writes it: nothing in receiver_output
// is locked. The signal state is process-wide and safe from any thread.
//
// A receiver's output, line by line:
//   r=MAXRATE                 at once at start (output_begin), so the front end is set up
//                             before any sender arrives
//   e=1                       when a sender starts (output_enable)
//   [r=RATE] s=... s=...      its samples; an r= line only when the rate changes by more
//                             than 0.5%, never above MAXRATE
//   e=0  s=X,Y,0,0,0,0  f     "dark" (output_dark): the sender vanished, or the receiver
//                             stops; the blanked sample keeps the last position, and f
//                             makes the front end send and play everything it holds, so
//                             nothing of that stream waits in its packet
//   s=X,Y,0,0,0,0  f  e=0     the end of a show (output_dark_after_playing): the sender
//                             closed; what it sent plays out with the output on, the beam
//                             blanked at its last position, and then the output goes off
// Each step that ends a burst (output_commit, output_dark, output_begin) flushes stdout.
#include "stream_sample.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace glintraven_receiver {

using glintraven_stream::stream_sample;

// ---- Mapping -------------------------------------------------------------------------

// A network point as a sample: x and y signed 16-bit (ILDA's orientation: -32768 left and
// bottom, 32767 right and top) mapped onto 0..dac_max as the ILDA player maps them;
// `level` is the point's brightness 0..65535 (the brightest of its colours), which gives
// a at most 4095 and b at most 65535, both bounded by dac_max; c and d are 1 while
// lit. A level of 0 gives a blanked sample at that position.
stream_sample receiver_sample(int16_t x, int16_t y, uint16_t level, uint32_t dac_max);

// An 8-bit level (0..255) as a 16-bit one (0..65535), 255 giving 65535.
constexpr uint16_t level16_from_level8(uint8_t level) {
    return static_cast<uint16_t>(level * 257u);
}

// ---- Output --------------------------------------------------------------------------

struct receiver_output {
    FILE *out = nullptr;
    uint32_t dac_max = 4095;   // -m
    uint32_t max_rate = 30000; // -r
    uint32_t rate = 0;         // the rate of the last r= line written
    bool enabled = false;      // e=1 written, no darkness since
    stream_sample last{};      // the last sample queued: where the darkness stays
    // Thinning of a sender's rate above max_rate: of every `thin_of` samples, `thin_keep`
    // are kept, spread evenly. Equal when nothing is thinned.
    uint64_t thin_keep = 1;
    uint64_t thin_of = 1;
    uint64_t thin_phase = 0;
    std::string text; // lines queued and not yet written
    // A pipe is written through its descriptor, non-blocking, so that a stop request can
    // end a write the reader does not take (-1: written through `out`).
    int pipe_fd = -1;
    int64_t stop_deadline_ms = -1; // when a write waiting after a stop request gives up
};

// Sets up `output` on `out` and writes r=max_rate at once. When `out` is a pipe its size
// is shrunk to the smallest the system allows (a page), so that what waits downstream is
// mostly the device's own buffer and darkness is not held behind a pipe full of samples,
// and it is made non-blocking (see output_commit). Returns false on a write error (errno
// set).
bool output_begin(receiver_output *output, FILE *out, uint32_t dac_max, uint32_t max_rate);

// Queues e=1 unless the output is already enabled (a sender starts).
void output_enable(receiver_output *output);

// The sender's rate (samples per second, at least 1) for what follows: an r= line is
// queued when the rate used differs from the last one written by more than 0.5%. A rate
// up to 1% above max_rate is taken as max_rate; a higher one plays at max_rate and the
// samples are thinned evenly (output_sample drops the surplus). Returns the rate used.
uint32_t output_set_rate(receiver_output *output, uint32_t rate);

// A rate the sender asked for exactly (1..max_rate, checked by the caller), for what
// follows: an r= line is queued whenever it differs from the last one written, however
// little, and nothing is thinned.
void output_set_exact_rate(receiver_output *output, uint32_t rate);

// Queues one sample (enable first). Returns false when thinning dropped it instead (the
// caller counts those).
bool output_sample(receiver_output *output, const stream_sample &sample);

// Writes what is queued and flushes. Blocks while the reader is full (the device's
// backpressure). Once a stop is requested, a write the reader does not take within 1 s is
// given up (errno ETIMEDOUT): the receiver still ends, and the front end turns the output
// off at the end of its stream. Returns false on a write error (errno set; EPIPE when the
// reader is gone).
bool output_commit(receiver_output *output);

// True when the reader of a pipe output has gone (nothing would be written any more);
// a receiver checks it while idle so that it ends instead of answering as if it played.
bool output_reader_gone(const receiver_output *output);

// Darkness, when the output is enabled: queues e=0, a blanked sample at the last position
// and f, then commits. Does nothing (and succeeds) when already dark. Returns false on a
// write error.
bool output_dark(receiver_output *output);

// The end of a show, when the output is enabled: queues a blanked sample at the last
// position, f and e=0, then commits, so that the device plays what it holds before its
// output goes off. Does nothing (and succeeds) when already dark. Returns false on a
// write error.
bool output_dark_after_playing(receiver_output *output);

// ---- Signals -------------------------------------------------------------------------

// Installs the handlers: SIGINT, SIGTERM and SIGHUP request a stop (the receiver turns the
// output dark, prints its counts and ends); SIGUSR1 asks for the counts; SIGPIPE is
// ignored, so a vanished reader is a write error (EPIPE). Handlers only set flags and
// wake the waits. Returns false when one could not be installed (errno set).
bool install_receiver_signals();

// True once a stop was requested (by a signal or request_receiver_stop).
bool receiver_stop_requested();

// True once a stop signal came (SIGINT, SIGTERM, SIGHUP): the receiver was asked to stop,
// and a reader that went away at the same time (the front end of the same pipeline, stopped
// by the same Ctrl+C) is no failure.
bool receiver_stop_signalled();

// Requests a stop from inside the program (a thread that failed, a test); wakes every
// wait on receiver_wake_fd().
void request_receiver_stop();

// True once for each SIGUSR1 since the last call. SIGUSR1 wakes no wait: a receiver asks
// this whenever a wait ends, and bounds its waits (100 ms or so) so that it answers soon.
bool receiver_take_counts_request();

// A descriptor that becomes readable, and stays so, once a stop is requested: pass it
// to wait_readable (receiver_socket.h) so that no wait outlives the request. -1 before
// install_receiver_signals.
int receiver_wake_fd();

// ---- Counts --------------------------------------------------------------------------

struct receiver_count {
    std::string_view name; // what was counted, e.g. "short datagrams"
    uint64_t value;
};

// Prints the counts on `err`: a line "PROGRAM counts:" and then "  NAME: VALUE" for each,
// in the order given, zeros included (so that a reader finds every name every time).
void print_receiver_counts(FILE *err, std::string_view program,
                           const std::vector<receiver_count> &counts);

} // namespace glintraven_receiver
