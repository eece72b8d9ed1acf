#include "device_lifecycle.h"

#include "command_stream.h"
#include "console_control.h"
#include "frontend_state.h"
#include "glintraven_lib.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
constexpr size_t initial_line_capacity = 256;
// The status of a run that stopped for a reason other than a failed call.
constexpr int status_failed = 1;

// The line buffer lives until the process exits; the line reader grows it in place.
char *line_buffer = nullptr;
size_t line_capacity = 0;

// Setup from the firmware check on, the run and the shutdown. Both interfaces are
// claimed; the caller releases them whatever this returns.
int prepare_run_and_shut_down() {
    int status = libusb_set_interface_alt_setting(gr_devh, glintraven_data_interface,
                                                  glintraven_data_alt_setting);
    if (status < 0) {
        std::fprintf(stderr, "Error setting alternative (BULK) data interface: %d\n", status);
        return status;
    }

    status = get_fw_major_version(gr_devh, &glintraven_fw_major_version);
    if (status != 0) {
        std::fprintf(stderr, "Getting FW Major version failed.\n");
        return status;
    }
    std::printf("Getting FW Major version: %d\n", glintraven_fw_major_version);

    status = get_fw_minor_version(gr_devh, &glintraven_fw_minor_version);
    if (status != 0) {
        std::fprintf(stderr, "Getting FW Minor version failed.\n");
        return status;
    }
    std::printf("Getting FW Minor version: %d\n", glintraven_fw_minor_version);

    if (!glintraven_wire::firmware_supported(glintraven_fw_major_version,
                                             glintraven_fw_minor_version)) {
        std::fprintf(stderr, "Your FW is not capable of proper bulk transfers or clear "
                             "commands. Please upgrade your firmware.\n");
        return status_failed;
    }

    std::printf("Clearing ringbuffer\n");
    status = clear_ringbuffer(gr_devh);
    if (status != 0) {
        std::fprintf(stderr, "Clearing ringbuffer buffer failed.\n");
        return status;
    }

    status = get_bulk_packet_sample_count(gr_devh, &glintraven_bulk_packet_sample_count);
    if (status != 0) {
        std::fprintf(stderr, "Getting bulk packet sample count failed\n");
        return status;
    }
    std::printf("Getting bulk packet sample count: %d\n", glintraven_bulk_packet_sample_count);

    // A packet must hold at least one record and fit one transfer's int length.
    if (glintraven_bulk_packet_sample_count == 0 ||
        glintraven_bulk_packet_sample_count > INT_MAX / sizeof(sample_record)) {
        std::fprintf(stderr, "Bulk packet sample count %u is not usable.\n",
                     glintraven_bulk_packet_sample_count);
        return status_failed;
    }
    // Cleared, so the bits the packer never writes go out as 0. Written here rather than
    // left to the system's zero pages: the packer reads a record before it writes it, and
    // a zero page first read and then written costs two page faults instead of one.
    size_t packet_bytes = size_t{glintraven_bulk_packet_sample_count} * sizeof(sample_record);
    samples = static_cast<sample_record *>(std::malloc(packet_bytes));
    if (samples == nullptr) {
        std::fprintf(stderr, "Could not allocate sample array.\n");
        return status_failed;
    }
    std::memset(samples, 0, packet_bytes);

    status = get_max_ilda_rate(gr_devh, &glintraven_max_ilda_rate);
    if (status != 0) {
        std::fprintf(stderr, "Getting max ilda rate failed\n");
        return status;
    }
    std::printf("Getting max ilda rate: %u pps\n", glintraven_max_ilda_rate);

    status = get_dac_min(gr_devh, &glintraven_dac_min_val);
    if (status != 0) {
        std::fprintf(stderr, "Getting dac min failed\n");
        return status;
    }
    std::printf("Getting dac min: %d\n", glintraven_dac_min_val);

    status = get_dac_max(gr_devh, &glintraven_dac_max_val);
    if (status != 0) {
        std::fprintf(stderr, "Getting dac max failed\n");
        return status;
    }
    std::printf("getting dac max: %d\n", glintraven_dac_max_val);

    status = get_ringbuffer_sample_count(gr_devh, &glintraven_ringbuffer_sample_count);
    if (status != 0) {
        std::fprintf(stderr, "Getting ringbuffer sample count\n");
        return status;
    }
    std::printf("Getting ringbuffer sample count: %d\n", glintraven_ringbuffer_sample_count);

    uint32_t free_count = 0;
    status = get_ringbuffer_empty_sample_count(gr_devh, &free_count);
    if (status != 0) {
        std::fprintf(stderr, "Getting ringbuffer empty sample count failed.\n");
    }
    std::printf("Getting ringbuffer empty sample count: %d\n", free_count);

    status = set_output(gr_devh, 0);
    if (status != 0) {
        std::fprintf(stderr, "Disable output failed\n");
        return status;
    }
    std::printf("Disable output worked\n");

    line_capacity = initial_line_capacity;
    line_buffer = static_cast<char *>(std::malloc(initial_line_capacity + 1));
    if (line_buffer == nullptr) {
        std::fprintf(stderr, "Buffer malloc failed\n");
        return status_failed;
    }

    add_console_ctrl_handler(console_ctrl_handler);
    std::printf("===Running===\n");

    bool stream_completed = run_command_stream(&line_buffer, &line_capacity);

    std::printf("===Ending===\n");
    status = set_output(gr_devh, 0);
    if (status != 0) {
        std::fprintf(stderr, "Disable output failed\n");
        return status;
    }
    std::printf("Disable output worked\n");

    // The leftover report needs the query; without it the run did not end cleanly.
    bool free_count_read = get_ringbuffer_empty_sample_count(gr_devh, &free_count) == 0;
    if (!free_count_read) {
        std::fprintf(stderr, "Getting ringbuffer empty sample count failed.\n");
    }
    // Packed but never taken by the device: the partial packet, and the packets that
    // the stop request abandoned while the device held them.
    uint32_t not_sent = current_sample_entry + abandoned_sample_count;
    if (free_count != glintraven_ringbuffer_sample_count || not_sent != 0) {
        std::fprintf(stderr,
                     "Warning, not all samples displayed. Consider flushing before quitting.\n");
        std::fprintf(stderr, "\t%u not sent to Glintraven.\n", not_sent);
        std::fprintf(stderr, "\t%u-%u = %u still in Glintraven's buffer.\n",
                     glintraven_ringbuffer_sample_count, free_count,
                     glintraven_ringbuffer_sample_count - free_count);
    }

    std::printf("Clearing ringbuffer\n");
    status = clear_ringbuffer(gr_devh);
    if (status != 0) {
        std::fprintf(stderr, "Clearing ringbuffer buffer failed.\n");
    } else {
        std::printf("Quitting gracefully\n");
    }
    // The line buffer and the sample packet live until the process exits.
    if (status == 0 && (!stream_completed || !free_count_read)) {
        return status_failed;
    }
    return status;
}

void release_interface(int interface_number) {
    console_signals_held held;
    libusb_release_interface(gr_devh, interface_number);
}
} // namespace

bool console_ctrl_handler(unsigned long) {
    do_exit.store(1);
    return true;
}

int run_device_lifecycle() {
    int status = libusb_claim_interface(gr_devh, glintraven_control_interface);
    if (status < 0) {
        std::fprintf(stderr, "Error claiming control interface: %d\n", status);
        return status;
    }
    status = libusb_claim_interface(gr_devh, glintraven_data_interface);
    if (status < 0) {
        std::fprintf(stderr, "Error claiming data interface: %d\n", status);
        release_interface(glintraven_control_interface);
        return status;
    }
    status = prepare_run_and_shut_down();
    release_interface(glintraven_control_interface);
    release_interface(glintraven_data_interface);
    return status;
}
