#pragma once
// Command channel of the GlintRaven: one synchronous request/reply exchange per call,
// over the bulk endpoints of interface 0 of an opened device whose interface 0 is
// claimed. The library keeps no state.
//
// Command packet, written to endpoint 0x01: byte 0 the command code, then nothing
// (get), one value byte (8-bit set) or four value bytes little-endian (32-bit set).
// Reply, read from endpoint 0x81: exactly 64 bytes; byte 1 is the status (0 = success),
// byte 2 the value of an 8-bit get, bytes 2..5 the little-endian value of a 32-bit get.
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
#include <cstdint>
#include <libusb.h>

constexpr uint16_t glintraven_vendor_id = 0x1FC9;
constexpr uint16_t glintraven_product_id = 0x04D8;
constexpr uint8_t glintraven_command_endpoint = 0x01; // host to device
constexpr uint8_t glintraven_reply_endpoint = 0x81;   // device to host
constexpr uint8_t glintraven_data_endpoint = 0x03;    // sample records, interface 1 alt 1
constexpr int glintraven_control_interface = 0;
constexpr int glintraven_data_interface = 1;
constexpr int glintraven_data_alt_setting = 1;
constexpr int glintraven_reply_length = 64;

// Command codes.
constexpr uint8_t glintraven_cmd_set_output = 0x80;
constexpr uint8_t glintraven_cmd_get_output = 0x81;
constexpr uint8_t glintraven_cmd_set_ilda_rate = 0x82;
constexpr uint8_t glintraven_cmd_get_ilda_rate = 0x83;
constexpr uint8_t glintraven_cmd_get_max_ilda_rate = 0x84;
constexpr uint8_t glintraven_cmd_get_samp_element_count = 0x85;
constexpr uint8_t glintraven_cmd_get_iso_packet_sample_count = 0x86;
constexpr uint8_t glintraven_cmd_get_dac_min = 0x87;
constexpr uint8_t glintraven_cmd_get_dac_max = 0x88;
constexpr uint8_t glintraven_cmd_get_ringbuffer_sample_count = 0x89;
constexpr uint8_t glintraven_cmd_get_ringbuffer_empty_sample_count = 0x8A;
constexpr uint8_t glintraven_cmd_get_fw_major_version = 0x8B;
constexpr uint8_t glintraven_cmd_get_fw_minor_version = 0x8C;
constexpr uint8_t glintraven_cmd_clear_ringbuffer = 0x8D;
constexpr uint8_t glintraven_cmd_get_bulk_packet_sample_count = 0x8E;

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
