#include "frontend_state.h"

libusb_device_handle *gr_devh = nullptr;
std::atomic<int> do_exit{0};
uint32_t glintraven_fw_major_version = 0;
uint32_t glintraven_fw_minor_version = 0;
uint32_t glintraven_ilda_rate = 0;
uint64_t line_number = 0;
uint32_t current_sample_entry = 0;
uint32_t abandoned_sample_count = 0;
uint32_t glintraven_bulk_packet_sample_count = 0;
uint32_t glintraven_max_ilda_rate = 0;
uint32_t glintraven_dac_min_val = 0;
uint32_t glintraven_dac_max_val = 0;
uint32_t glintraven_ringbuffer_sample_count = 0;
sample_record *samples = nullptr;
char glintraven_serialnum[glintraven_serialnum_len] = {};
