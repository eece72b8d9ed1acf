#include "run_report.h"

#include "stream_sample.h"

#include <cstring>

using namespace glintraven_stream;

namespace glintraven_virtual {

void play_tally::sample_played(const sample_event &sample) {
    if (sample.output_enabled &&
        sample_is_lit({sample.x, sample.y, sample.a, sample.b, sample.c, sample.d})) {
        ++lit_;
    }
}

namespace {
// Values in order, or "none"; "(N more)" when the record kept only the first ones.
template <typename T> std::string listed(const std::vector<T> &values, uint64_t total) {
    if (values.empty() && total == 0) {
        return " none";
    }
    std::string text;
    for (T value : values) {
        text += " " + std::to_string(value);
    }
    if (total > values.size()) {
        text += " (" + std::to_string(total - values.size()) + " more)";
    }
    return text;
}
} // namespace

std::string device_report(const device_config &config, const device_record &record,
                          const play_tally &tally) {
    std::string text = "device " + config.serial + ":\n";
    text += "  samples received " + std::to_string(record.samples_received) + ", played " +
            std::to_string(record.samples_played) + " (" +
            std::to_string(record.samples_played_enabled) + " with output enabled, " +
            std::to_string(tally.lit()) + " of them lit), cleared " +
            std::to_string(record.samples_cleared) + "\n";
    text += "  data transfers " + std::to_string(record.data_transfers) + ", holds " +
            std::to_string(record.holds) + ", timeouts " + std::to_string(record.timeouts) + "\n";
    text += "  underruns after the first packet: " + std::to_string(record.underruns) + "\n";
    text +=
        "  drains after a flush or with output disabled: " + std::to_string(record.drains) + "\n";
    text += "  point rates set:" + listed(record.rates_set, record.rates_set_total) + "\n";
    text += "  output enables set:" + listed(record.outputs_set, record.outputs_set_total) + "\n";
    if (record.vanished) {
        text += "  the device vanished\n";
    }
    return text;
}

std::string command_report(const exit_status &status, bool own_interrupt_success) {
    if (status.signaled) {
        return "command ended by signal " + std::to_string(status.signal) + " (" +
               strsignal(status.signal) + "), status " + std::to_string(status.shell_status()) +
               (own_interrupt_success ? ": the interrupt of --seconds, counted as success" : "") +
               "\n";
    }
    return "command exited with status " + std::to_string(status.code) +
           (own_interrupt_success ? ": the interrupt of --seconds, counted as success" : "") + "\n";
}

} // namespace glintraven_virtual
