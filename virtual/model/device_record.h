#pragma once
// What a virtual GlintRaven saw, as its model records it: the events in order, the
// commands, data transfers and samples in detail, and the counters the reports use.
// Times are nanoseconds since the bus was started.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace glintraven_virtual {

// What a command URB did, as recorded.
enum class command_result {
    answered,    // processed; the reply is ready (its status byte says how it went)
    unanswered,  // taken, never answered: the reply read is held until the host gives up
    short_write, // took fewer bytes than sent; not processed, no reply
    stalled,     // the command URB stalled; not processed
    vanished,    // the device was gone
};

struct command_event {
    int64_t time_ns;
    std::vector<uint8_t> bytes; // as written by the host
    uint8_t code;               // bytes[0], or 0 for an empty write
    uint32_t value;             // the value of a set (8 or 32 bits), else 0
    uint8_t status;             // status byte of the reply (0 success, 1 failure)
    command_result result;
    uint32_t reply_length = 0;  // bytes of the reply URB, once it was read (0 before)
    bool reply_stalled = false; // the reply URB stalled
};

struct transfer_event {
    int64_t submitted_ns = 0;
    int64_t taken_ns = -1;      // -1 while held, and for one that was never taken
    uint32_t length = 0;        // bytes of the URB
    uint32_t first_sample = 0;  // index into `samples` of its first record (when recorded)
    bool held = false;          // the ring buffer had no room when it was submitted
    bool timed_out = false;     // the host discarded it while it was held
    int error = 0;              // errno it ended with (EPIPE, ENODEV), 0 when taken
    std::vector<uint8_t> bytes; // the wire bytes (only when samples are recorded)
};

struct sample_event {
    uint16_t x, y; // words 2 and 3
    uint16_t a;    // word 0, bits 0-11
    uint16_t b;    // word 1
    uint8_t c, d;  // word 0, bits 14 and 15
    uint8_t bits_12_13;
    int64_t taken_ns;
    int64_t played_ns = -1;      // -1 while in the ring buffer, or when it was cleared
    bool cleared = false;        // dropped by clear_ringbuffer or the device's end
    bool output_enabled = false; // output enable at the time it played
    uint32_t rate = 0;           // the point rate set when it played
    bool frame_end = false;      // the last the host sent before a flush: a frame's end
};

enum class event_kind {
    opened,        // a client opened the device node
    closed,        // it closed it
    claim,         // value: interface; error: errno when refused
    release,       // value: interface
    set_interface, // value: interface * 256 + alternate setting; error when refused
    string_read,   // value: descriptor index; error: errno when it failed
    command,       // value: index into `commands`
    transfer,      // value: index into `transfers` (submitted)
    hold,          // value: transfer index
    timeout,       // value: transfer index (discarded by the host while held)
    underrun,      // the ring buffer ran dry while the output was enabled and streaming
    drain,         // it ran dry after the host's flush, or with the output disabled
    vanished,      // the device is gone
    returned,      // it is back (replugged), reset, for clients that open it anew
};

constexpr size_t settings_kept_without_history = 64;

struct device_event {
    int64_t time_ns;
    event_kind kind;
    uint32_t value = 0;
    int error = 0;
};

// Everything the device saw. `events` holds every entry in order; `commands`,
// `transfers` and `samples` are the details. Without history (device_config::
// record_history false) those four stay empty and only the counters below grow, so
// that the record stays the same size over a run of any length.
struct device_record {
    std::vector<device_event> events;
    std::vector<command_event> commands;
    std::vector<transfer_event> transfers; // data transfers on 0x03, one per URB
    std::vector<sample_event> samples;     // every record taken, in order (if recorded)
    uint64_t samples_received = 0;
    uint64_t samples_played = 0;
    uint64_t samples_played_enabled = 0; // played while the output was enabled
    uint64_t samples_cleared = 0;
    uint64_t data_transfers = 0; // data URBs submitted (the size of `transfers` with history)
    uint64_t holds = 0;
    uint64_t timeouts = 0;
    uint64_t underruns = 0;
    uint64_t drains = 0;
    // Every accepted set_ilda_rate and set_output value, in order; without history the
    // first `settings_kept_without_history` of each, the totals counting all.
    std::vector<uint32_t> rates_set;
    std::vector<uint8_t> outputs_set;
    uint64_t rates_set_total = 0;
    uint64_t outputs_set_total = 0;
    uint32_t open_count = 0; // clients holding the device node open now
    bool vanished = false;
    uint32_t returns = 0; // times it came back after vanishing

    size_t count(event_kind kind) const;
    // Commands with this code, in order.
    std::vector<command_event> commands_with(uint8_t code) const;
};

} // namespace glintraven_virtual
