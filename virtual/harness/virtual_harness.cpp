/*
 * Helpers that run programs against a virtual_bus and then examine the results. run_under chains
 * the others: input_text builds the options, spawn_under adds the bus's environment and starts the
 * child, and the output is collected after the wait. The remaining functions strip libusb log
 * lines from captured text or build predicates over a device_record.
 */
#include "virtual_harness.h"

namespace glintraven_virtual {

std::string bin_path(const std::string &name) {
    return std::string(GLINTRAVEN_BIN_DIR) + "/" + name;
}

spawn_options input_text(std::string text, bool keep_open) {
    spawn_options options;
    options.stdin_text = std::move(text);
    options.close_stdin_after_text = !keep_open;
    return options;
}

child_process spawn_under(const virtual_bus &bus, const std::vector<std::string> &argv,
                          spawn_options options) {
    std::vector<std::string> environment = bus.child_environment();
    // The bus's entries go behind the caller's, and merged_environment keeps that order when it
    // builds the child's environment.
    options.environment.insert(options.environment.end(), environment.begin(), environment.end());
    // The object is built directly in the caller's storage. That is required, as child_process
    // cannot be copied or moved and its threads hold its address.
    return child_process(argv, options);
}

run_result run_under(const virtual_bus &bus, const std::vector<std::string> &argv,
                     const std::string &input, std::chrono::milliseconds timeout) {
    child_process child = spawn_under(bus, argv, input_text(input));
    run_result result;
    // The wait has to come before the texts are read, so that the reader thread has had time to
    // finish.
    result.status = child.wait(timeout);
    result.out = child.stdout_text();
    result.err = child.stderr_text();
    return result;
}

std::string without_libusb_log(std::string_view text,
                               const std::vector<std::string_view> &expected) {
    std::string kept;
    while (!text.empty()) {
        size_t end = text.find('\n');
        // The length takes in the newline, so kept lines stay unaltered: "a\nb" is handled as 2
        // characters, then as 1 without a newline.
        size_t length = end == std::string_view::npos ? text.size() : end + 1;
        std::string_view line = text.substr(0, length);
        bool dropped = line.starts_with("libusb: info ");
        // `expected` is tried only on libusb's own lines, so a program's message that happens to
        // contain one of the parts is kept.
        if (!dropped && line.starts_with("libusb:")) {
            for (std::string_view part : expected) {
                dropped = dropped || line.find(part) != std::string_view::npos;
            }
        }
        if (!dropped) {
            kept.append(line);
        }
        text.remove_prefix(length);
    }
    return kept;
}

record_predicate holding_a_transfer() {
    return [](const device_record &record) {
        // Only the latest transfer is examined, and a negative taken_ns marks it as not taken. The
        // empty check must come first because back() needs an element.
        return !record.transfers.empty() && record.transfers.back().held &&
               record.transfers.back().taken_ns < 0 && !record.transfers.back().timed_out;
    };
}

record_predicate samples_received_at_least(uint64_t n) {
    return [n](const device_record &record) { return record.samples_received >= n; };
}

record_predicate samples_played_at_least(uint64_t n) {
    return [n](const device_record &record) { return record.samples_played >= n; };
}

record_predicate timeouts_at_least(uint64_t n) {
    return [n](const device_record &record) { return record.timeouts >= n; };
}

record_predicate command_seen(uint8_t code, size_t n) {
    return [code, n](const device_record &record) {
        size_t seen = 0;
        for (const command_event &command : record.commands) {
            // Commands with any other result do not count. With n at 0 the predicate holds even
            // for an empty record.
            if (command.code == code && command.result == command_result::answered) {
                ++seen;
            }
        }
        return seen >= n;
    };
}

} // namespace glintraven_virtual
