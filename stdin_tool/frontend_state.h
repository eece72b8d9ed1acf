#pragma once
// Process-wide state of glintraven_stdin: one instance, zeroed at start-up, never freed.
// All counts and device parameters are unsigned 32-bit unless stated.
#include "glintraven_wire.h"

#include <atomic>
#include <cstdint>
#include <libusb.h>

// One 8-byte sample record as it travels on the data endpoint (glintraven_wire's layout).
struct sample_record {
    uint8_t bytes[glintraven_wire::record_length];
};
static_assert(sizeof(sample_record) == 8);

extern libusb_device_handle *gr_devh; // the opened device; null until selection succeeds

// Nonzero asks the stream loop, the send retry and the flush wait to stop. Set from
// the console control handler, so it must be lock-free.
extern std::atomic<int> do_exit;
static_assert(std::atomic<int>::is_always_lock_free);

extern uint32_t glintraven_fw_major_version;
extern uint32_t glintraven_fw_minor_version;
extern uint32_t glintraven_ilda_rate; // last point rate requested by an r line (pps)
extern uint64_t line_number;          // lines processed so far; the first line is line 0
extern uint32_t current_sample_entry; // index of the next free record of `samples`
// Samples of packets that the stop request abandoned while the device held them.
extern uint32_t abandoned_sample_count;
extern uint32_t glintraven_bulk_packet_sample_count; // records per data packet
extern uint32_t glintraven_max_ilda_rate;            // highest accepted point rate (pps)
extern uint32_t glintraven_dac_min_val;              // lowest converter value (printed only)
extern uint32_t glintraven_dac_max_val; // highest converter value; bound of sample fields
extern uint32_t glintraven_ringbuffer_sample_count; // device ring buffer capacity (samples)
extern sample_record *samples;                      // the sample packet

constexpr int glintraven_serialnum_len = 64; // every serial buffer; limit of the comparison
extern char glintraven_serialnum[glintraven_serialnum_len]; // serial of the selected device
