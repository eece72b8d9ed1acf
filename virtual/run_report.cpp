#include "run_report.h"

#include <cstring>

namespace glintraven_virtual {

std::string device_report(const device_config &config, const device_record &record) {
    std::string text = "device " + config.serial + ":\n";
    text += "  samples received " + std::to_string(record.samples_received) + ", played " +
            std::to_string(record.samples_played) + " (" +
            std::to_string(record.samples_played_enabled) + " with output enabled), cleared " +
            std::to_string(record.samples_cleared) + "\n";
    text += "  data transfers " + std::to_string(record.transfers.size()) + ", holds " +
            std::to_string(record.holds) + ", timeouts " + std::to_string(record.timeouts) + "\n";
    text += "  underruns after the first packet: " + std::to_string(record.underruns) + "\n";
    text += "  point rates set:";
    if (record.rates_set.empty()) {
        text += " none";
    }
    for (uint32_t rate : record.rates_set) {
        text += " " + std::to_string(rate);
    }
    text += "\n  output enables set:";
    if (record.outputs_set.empty()) {
        text += " none";
    }
    for (uint8_t output : record.outputs_set) {
        text += " " + std::to_string(output);
    }
    text += "\n";
    if (record.vanished) {
        text += "  the device vanished\n";
    }
    return text;
}

std::string command_report(const exit_status &status) {
    if (status.signaled) {
        return "command ended by signal " + std::to_string(status.signal) + " (" +
               strsignal(status.signal) + "), status " + std::to_string(status.shell_status()) +
               "\n";
    }
    return "command exited with status " + std::to_string(status.code) + "\n";
}

} // namespace glintraven_virtual
