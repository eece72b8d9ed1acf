#include "glintraven_lib.h"

#include "console_control.h"

#include <atomic>
#include <optional>

namespace {
std::atomic<bool> hold_console_signals{false};

// Sends the first `length` bytes of `buffer` as a command and reads the 64-byte reply
// into the same buffer. Returns 0 when both transfers are whole and the status is 0.
int exchange(libusb_device_handle *devh, unsigned char (&buffer)[glintraven_reply_length],
             int length) {
    std::optional<console_signals_held> held;
    if (hold_console_signals.load(std::memory_order_relaxed)) {
        held.emplace();
    }
    int transferred = 0;
    int result =
        libusb_bulk_transfer(devh, glintraven_command_endpoint, buffer, length, &transferred, 0);
    if (result < 0 || transferred != length) {
        return 1;
    }
    transferred = 0;
    result = libusb_bulk_transfer(devh, glintraven_reply_endpoint, buffer, glintraven_reply_length,
                                  &transferred, 0);
    if (result < 0 || !glintraven_wire::reply_good(buffer, transferred)) {
        return 1;
    }
    return 0;
}
} // namespace

void glintraven_hold_console_signals(bool hold) {
    hold_console_signals.store(hold, std::memory_order_relaxed);
}

int get_uint8(libusb_device_handle *devh, uint8_t command, uint8_t *out) {
    unsigned char buffer[glintraven_reply_length] = {};
    if (exchange(devh, buffer, glintraven_wire::get_command(command, buffer)) != 0) {
        return 1;
    }
    *out = glintraven_wire::reply_value8(buffer);
    return 0;
}

int get_uint32(libusb_device_handle *devh, uint8_t command, uint32_t *out) {
    unsigned char buffer[glintraven_reply_length] = {};
    if (exchange(devh, buffer, glintraven_wire::get_command(command, buffer)) != 0) {
        return 1;
    }
    *out = glintraven_wire::reply_value32(buffer);
    return 0;
}

int set_uint8(libusb_device_handle *devh, uint8_t command, uint8_t value) {
    unsigned char buffer[glintraven_reply_length] = {};
    return exchange(devh, buffer, glintraven_wire::set8_command(command, value, buffer));
}

int set_uint32(libusb_device_handle *devh, uint8_t command, uint32_t value) {
    unsigned char buffer[glintraven_reply_length] = {};
    return exchange(devh, buffer, glintraven_wire::set32_command(command, value, buffer));
}

int set_output(libusb_device_handle *devh, uint8_t value) {
    return set_uint8(devh, glintraven_cmd_set_output, value);
}
int get_output(libusb_device_handle *devh, uint8_t *out) {
    return get_uint8(devh, glintraven_cmd_get_output, out);
}
int set_ilda_rate(libusb_device_handle *devh, uint32_t rate) {
    return set_uint32(devh, glintraven_cmd_set_ilda_rate, rate);
}
int get_ilda_rate(libusb_device_handle *devh, uint32_t *out) {
    return get_uint32(devh, glintraven_cmd_get_ilda_rate, out);
}
int get_max_ilda_rate(libusb_device_handle *devh, uint32_t *out) {
    return get_uint32(devh, glintraven_cmd_get_max_ilda_rate, out);
}
int get_samp_element_count(libusb_device_handle *devh, uint32_t *out) {
    return get_uint32(devh, glintraven_cmd_get_samp_element_count, out);
}
int get_iso_packet_sample_count(libusb_device_handle *devh, uint32_t *out) {
    return get_uint32(devh, glintraven_cmd_get_iso_packet_sample_count, out);
}
int get_dac_min(libusb_device_handle *devh, uint32_t *out) {
    return get_uint32(devh, glintraven_cmd_get_dac_min, out);
}
int get_dac_max(libusb_device_handle *devh, uint32_t *out) {
    return get_uint32(devh, glintraven_cmd_get_dac_max, out);
}
int get_ringbuffer_sample_count(libusb_device_handle *devh, uint32_t *out) {
    return get_uint32(devh, glintraven_cmd_get_ringbuffer_sample_count, out);
}
int get_ringbuffer_empty_sample_count(libusb_device_handle *devh, uint32_t *out) {
    return get_uint32(devh, glintraven_cmd_get_ringbuffer_empty_sample_count, out);
}
int get_fw_major_version(libusb_device_handle *devh, uint32_t *out) {
    return get_uint32(devh, glintraven_cmd_get_fw_major_version, out);
}
int get_fw_minor_version(libusb_device_handle *devh, uint32_t *out) {
    return get_uint32(devh, glintraven_cmd_get_fw_minor_version, out);
}
int clear_ringbuffer(libusb_device_handle *devh) {
    return set_uint8(devh, glintraven_cmd_clear_ringbuffer, 0);
}
int get_bulk_packet_sample_count(libusb_device_handle *devh, uint32_t *out) {
    return get_uint32(devh, glintraven_cmd_get_bulk_packet_sample_count, out);
}
