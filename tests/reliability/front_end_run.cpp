/*
 * Builds the text that a run of the front end is expected to print, and times how a child process
 * ends. The string builders depend on their arguments alone, so a test can join their results and
 * compare the whole output exactly. One of them also makes the input stream.
 */
#include "front_end_run.h"

#include <thread>

namespace reliability {

std::string setup_stdout(const device_config &config, size_t lines) {
    // The order is the order of printing. The empty count repeats the full ringbuffer count,
    // because the buffer has just been cleared.
    const std::string all[] = {
        "iSerialNumber: " + config.serial + "\n",
        "Getting FW Major version: " + std::to_string(config.fw_major_version) + "\n",
        "Getting FW Minor version: " + std::to_string(config.fw_minor_version) + "\n",
        "Clearing ringbuffer\n",
        "Getting bulk packet sample count: " + std::to_string(config.bulk_packet_sample_count) +
            "\n",
        "Getting max ilda rate: " + std::to_string(config.max_ilda_rate) + " pps\n",
        "Getting dac min: " + std::to_string(config.dac_min) + "\n",
        "getting dac max: " + std::to_string(config.dac_max) + "\n",
        "Getting ringbuffer sample count: " + std::to_string(config.ringbuffer_sample_count) + "\n",
        "Getting ringbuffer empty sample count: " + std::to_string(config.ringbuffer_sample_count) +
            "\n",
        "Disable output worked\n",
        "===Running===\n",
    };
    std::string text;
    // Both bounds matter: the default of SIZE_MAX stops at the end of the array, while 4 stops
    // after "Clearing ringbuffer".
    for (size_t i = 0; i < std::size(all) && i < lines; ++i) {
        text += all[i];
    }
    return text;
}

// free_count must not exceed capacity, or the unsigned difference wraps. Capacity 1000 with 400
// free gives "1000-400 = 600".
std::string leftover_warning(uint32_t not_sent, uint32_t capacity, uint32_t free_count) {
    return "Warning, not all samples displayed. Consider flushing before quitting.\n\t" +
           std::to_string(not_sent) + " not sent to Glintraven.\n\t" + std::to_string(capacity) +
           "-" + std::to_string(free_count) + " = " + std::to_string(capacity - free_count) +
           " still in Glintraven's buffer.\n";
}

std::optional<std::chrono::milliseconds> time_to_end(child_process &child,
                                                     std::chrono::steady_clock::time_point since,
                                                     std::chrono::milliseconds timeout) {
    // The limit counts from `since`, not from this call, so time already spent is included.
    auto deadline = since + timeout;
    while (child.running()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The end is noticed by polling, so the result can exceed the true time by a sleep of 2 ms or
    // more.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 since);
}

std::string sample_lines(uint32_t first, uint32_t count) {
    std::string text;
    // If first + count passes 32 bits, the sum wraps below first and no line is made.
    for (uint32_t i = first; i < first + count; ++i) {
        // The remainders keep values within 0 to 4095; sample 1000 is "s=1000,2904,712,2328,0,0".
        // The pattern repeats after 4096 samples.
        text += "s=" + std::to_string(i % 4096) + "," + std::to_string((i * 7) % 4096) + "," +
                std::to_string((i * 13) % 4096) + "," + std::to_string((i * 31) % 4096) + "," +
                std::to_string(i % 2) + "," + std::to_string((i / 2) % 2) + "\n";
    }
    return text;
}

} // namespace reliability
