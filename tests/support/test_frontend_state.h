#pragma once
// Front-end state as after a device setup, for tests that need no device: converter
// maximum 4095, maximum rate 30000, and a sample packet so large that no test fills it
// (so nothing is ever sent).
#include "frontend_state.h"

#include <cstdlib>

inline constexpr uint32_t test_packet_records = 1u << 16;

inline void reset_frontend_state() {
    std::free(samples);
    samples = static_cast<sample_record *>(std::calloc(test_packet_records, sizeof(sample_record)));
    glintraven_bulk_packet_sample_count = test_packet_records;
    current_sample_entry = 0;
    glintraven_dac_max_val = 4095;
    glintraven_dac_min_val = 0;
    glintraven_max_ilda_rate = 30000;
    glintraven_ilda_rate = 0;
    line_number = 0;
    gr_devh = nullptr;
}
