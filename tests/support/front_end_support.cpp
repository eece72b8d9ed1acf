#include "front_end_support.h"

#include "stream_writer.h"

#include <thread>

using namespace glintraven_stream;

namespace glintraven_test {

std::string front_end() {
    return bin_path("glintraven_stdin");
}

run_result run_front_end(const virtual_bus &bus, const std::string &input,
                         std::vector<std::string> args) {
    args.insert(args.begin(), front_end());
    return run_under(bus, args, input);
}

stream_sample numbered_sample(uint32_t i) {
    return {i % 4096, (i * 7) % 4096, (i * 13) % 4096, (i * 31) % 4096, 1, i % 2};
}

std::string sample_lines(uint32_t count, first_sample first) {
    std::string text;
    for (uint32_t i = first.number; i < first.number + count; ++i) {
        append_sample_line(&text, numbered_sample(i));
    }
    return text;
}

std::string setup_stdout(const device_config &config, size_t lines) {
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
    for (size_t i = 0; i < std::size(all) && i < lines; ++i) {
        text += all[i];
    }
    return text;
}

const std::string shutdown_stdout =
    "===Ending===\nDisable output worked\nClearing ringbuffer\nQuitting gracefully\n";

std::string leftover_warning(uint32_t not_sent, uint32_t capacity, uint32_t free_count) {
    return "Warning, not all samples displayed. Consider flushing before quitting.\n\t" +
           std::to_string(not_sent) + " not sent to Glintraven.\n\t" + std::to_string(capacity) +
           "-" + std::to_string(free_count) + " = " + std::to_string(capacity - free_count) +
           " still in Glintraven's buffer.\n";
}

std::string error_on(uint64_t line, const std::string &text) {
    return "Error on line " + std::to_string(line) + ": " + text;
}

std::optional<std::chrono::milliseconds> time_to_end(child_process &child,
                                                     std::chrono::steady_clock::time_point since,
                                                     std::chrono::milliseconds timeout) {
    auto deadline = since + timeout;
    while (child.running()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 since);
}

std::string erase_all(std::string text, const std::string &line, int *erased) {
    *erased = 0;
    for (size_t at; (at = text.find(line)) != std::string::npos; ++*erased) {
        text.erase(at, line.size());
    }
    return text;
}

} // namespace glintraven_test
