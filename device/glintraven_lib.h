#pragma once
// Command channel of the GlintRaven: one synchronous request/reply exchange per call,
// over the bulk endpoints of interface 0 of an opened device whose interface 0 is
// claimed. The library keeps no state.
//
// The packets and replies are glintraven_wire's.
//
// Every function returns 0 on success and 1 on any failure (transfer error, short or
// long transfer, nonzero status); on failure `out` is left untouched. The transfers wait
// without a time limit.
//
// Console control signals: the library leaves the caller's signal mask alone unless
// asked. After glintraven_hold_console_signals(true) every exchange holds SIGINT, SIGHUP
// and SIGTERM while its transfers are at work and lets them in again (in the mask that
// was in force before) when it returns, so that a stop request cannot fail a transfer
// halfway; a held signal is taken the moment the exchange returns.
#include "glintraven_wire.h"

#include <cstdint>
#include <libusb.h>

// The protocol's constants under the names the programs use.
constexpr uint16_t glintraven_vendor_id = glintraven_wire::vendor_id;
constexpr uint16_t glintraven_product_id = glintraven_wire::product_id;
constexpr uint8_t glintraven_command_endpoint = glintraven_wire::command_endpoint;
constexpr uint8_t glintraven_reply_endpoint = glintraven_wire::reply_endpoint;
constexpr uint8_t glintraven_data_endpoint = glintraven_wire::data_endpoint;
constexpr int glintraven_control_interface = glintraven_wire::control_interface;
constexpr int glintraven_data_interface = glintraven_wire::data_interface;
constexpr int glintraven_data_alt_setting = glintraven_wire::data_alt_setting;
constexpr int glintraven_reply_length = glintraven_wire::reply_length;

// Command codes.
constexpr uint8_t glintraven_cmd_set_output = glintraven_wire::code::set_output;
constexpr uint8_t glintraven_cmd_get_output = glintraven_wire::code::get_output;
constexpr uint8_t glintraven_cmd_set_ilda_rate = glintraven_wire::code::set_rate;
constexpr uint8_t glintraven_cmd_get_ilda_rate = glintraven_wire::code::get_rate;
constexpr uint8_t glintraven_cmd_get_max_ilda_rate = glintraven_wire::code::get_max_rate;
constexpr uint8_t glintraven_cmd_get_samp_element_count = glintraven_wire::code::get_element_count;
constexpr uint8_t glintraven_cmd_get_iso_packet_sample_count =
    glintraven_wire::code::get_iso_packet_size;
constexpr uint8_t glintraven_cmd_get_dac_min = glintraven_wire::code::get_dac_min;
constexpr uint8_t glintraven_cmd_get_dac_max = glintraven_wire::code::get_dac_max;
constexpr uint8_t glintraven_cmd_get_ringbuffer_sample_count = glintraven_wire::code::get_ring_size;
constexpr uint8_t glintraven_cmd_get_ringbuffer_empty_sample_count =
    glintraven_wire::code::get_ring_free;
constexpr uint8_t glintraven_cmd_get_fw_major_version = glintraven_wire::code::get_fw_major;
constexpr uint8_t glintraven_cmd_get_fw_minor_version = glintraven_wire::code::get_fw_minor;
constexpr uint8_t glintraven_cmd_clear_ringbuffer = glintraven_wire::code::clear_ring;
constexpr uint8_t glintraven_cmd_get_bulk_packet_sample_count =
    glintraven_wire::code::get_packet_size;

// Whether the command exchanges hold the console control signals (process-wide; off at
// start; no effect on Windows, where console events arrive on a thread of their own).
void glintraven_hold_console_signals(bool hold);

// Primitives.
int get_uint8(libusb_device_handle *devh, uint8_t command, uint8_t *out);
int get_uint32(libusb_device_handle *devh, uint8_t command, uint32_t *out);
int set_uint8(libusb_device_handle *devh, uint8_t command, uint8_t value);
int set_uint32(libusb_device_handle *devh, uint8_t command, uint32_t value);

// One wrapper per command.
int set_output(libusb_device_handle *devh, uint8_t value); // 1 enables, 0 disables
int get_output(libusb_device_handle *devh, uint8_t *out);
int set_ilda_rate(libusb_device_handle *devh, uint32_t rate); // points per second
int get_ilda_rate(libusb_device_handle *devh, uint32_t *out);
int get_max_ilda_rate(libusb_device_handle *devh, uint32_t *out);
int get_samp_element_count(libusb_device_handle *devh, uint32_t *out);
int get_iso_packet_sample_count(libusb_device_handle *devh, uint32_t *out);
int get_dac_min(libusb_device_handle *devh, uint32_t *out);
int get_dac_max(libusb_device_handle *devh, uint32_t *out);
int get_ringbuffer_sample_count(libusb_device_handle *devh, uint32_t *out);       // capacity
int get_ringbuffer_empty_sample_count(libusb_device_handle *devh, uint32_t *out); // free slots
int get_fw_major_version(libusb_device_handle *devh, uint32_t *out);
int get_fw_minor_version(libusb_device_handle *devh, uint32_t *out);
int clear_ringbuffer(libusb_device_handle *devh);
int get_bulk_packet_sample_count(libusb_device_handle *devh, uint32_t *out);
