#include "sample_transmission.h"

#include "console_control.h"
#include "frontend_state.h"
#include "glintraven_lib.h"
#include "sleep_ms.h"

#include <cstdio>

bool pack_sample(uint32_t x, uint32_t y, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    // Each value cut to its field; bits 12 and 13 of word 0 keep what they held.
    glintraven_wire::sample s;
    s.x = static_cast<uint16_t>(x);
    s.y = static_cast<uint16_t>(y);
    s.a = static_cast<uint16_t>(a);
    s.b = static_cast<uint16_t>(b);
    s.c = (c & 1) != 0;
    s.d = (d & 1) != 0;
    glintraven_wire::encode_record(s, glintraven_wire::unused_bits::keep,
                                   samples[current_sample_entry].bytes);

    if (++current_sample_entry == glintraven_bulk_packet_sample_count) {
        current_sample_entry = 0;
        return send_samples(glintraven_bulk_packet_sample_count);
    }
    return true;
}

bool send_samples(uint32_t count) {
    auto *data = reinterpret_cast<unsigned char *>(samples);
    int length = static_cast<int>(count * sizeof(sample_record));
    int result;
    do {
        int transferred = 0;
        console_signals_held held;
        result = libusb_bulk_transfer(gr_devh, glintraven_data_endpoint, data, length, &transferred,
                                      send_timeout_ms);
    } while (result == LIBUSB_ERROR_TIMEOUT && do_exit.load() == 0);

    if (result >= 0) {
        return true;
    }
    if (result == LIBUSB_ERROR_TIMEOUT) {
        // The stop request gave up on a packet the device never took.
        abandoned_sample_count += count;
        return true;
    }
    std::fprintf(stderr, "Error sending sample packet: %s", libusb_error_name(result));
    return false;
}

bool handle_flush(const char *, uint32_t) {
    if (current_sample_entry != 0 && !send_samples(current_sample_entry)) {
        return false;
    }
    current_sample_entry = 0;
    std::printf("Flushing...\n");
    for (;;) {
        uint32_t free_count = 0;
        if (get_ringbuffer_empty_sample_count(gr_devh, &free_count) != 0) {
            std::fprintf(stderr, "Getting ringbuffer empty sample count failed.\n");
            return false;
        }
        if (do_exit.load() != 0 || free_count == glintraven_ringbuffer_sample_count) {
            break;
        }
        sleep_milliseconds(flush_poll_interval_ms);
        std::printf("still flushing...\n");
    }
    std::printf("Flush done\n");
    return true;
}
