#pragma once
// Sample packets and their paced transmission on the data endpoint.
//
// Sample record (glintraven_wire's): of the line's values, the first is x, the second
// y, the third a, the fourth b, the fifth c and the sixth d. Values wider than their
// field are cut to it.
#include <cstdint>

// Timeout of one data transfer; a transfer the device does not take in that time is
// submitted again, so the device paces the stream.
constexpr unsigned int send_timeout_ms = 100;
// Pause between the free-count polls of a flush.
constexpr uint32_t flush_poll_interval_ms = 1000;

// Writes one sample into the record at current_sample_entry and advances it; when the
// packet is full, wraps the index to 0 and sends the whole packet. Returns false when
// that send fails (the packet is then lost).
bool pack_sample(uint32_t x, uint32_t y, uint32_t a, uint32_t b, uint32_t c, uint32_t d);

// Sends the first `count` records of `samples` in one bulk transfer, resubmitting it
// every 100 ms while the device does not take it and no stop is requested; a packet
// given up on at a stop request counts into abandoned_sample_count. Returns false (after
// printing the error) when the transfer fails for another reason.
bool send_samples(uint32_t count);

// The f line: sends the waiting records, then polls the device once a second until its
// ring buffer is empty or a stop is requested. Its arguments are not used.
bool handle_flush(const char *line, uint32_t length);
