#pragma once
// The device's parameters: each is a field of the configuration that a get command
// answers. This table is the one list of them: the model answers from it, and the tool
// makes from it its options (--NAME N), their parsing and their help. A new parameter
// is one row here (and a line in the tool's man page).
#include "device_model.h"

#include <cstdint>

namespace glintraven_virtual {

struct device_parameter {
    const char *name; // the tool's option, --NAME N
    uint8_t code;     // the get command that answers it
    uint32_t device_config::*field;
    const char *help; // for the tool's usage text
};

// get_ilda_rate answers the point rate set last; its row gives the value before any set.
inline constexpr device_parameter device_parameters[] = {
    {"fw-major", command_code::get_fw_major_version, &device_config::fw_major_version,
     "firmware major version"},
    {"fw-minor", command_code::get_fw_minor_version, &device_config::fw_minor_version,
     "firmware minor version"},
    {"packet", command_code::get_bulk_packet_sample_count, &device_config::bulk_packet_sample_count,
     "bulk packet sample count"},
    {"max-rate", command_code::get_max_ilda_rate, &device_config::max_ilda_rate,
     "highest point rate"},
    {"dac-min", command_code::get_dac_min, &device_config::dac_min, "converter minimum"},
    {"dac-max", command_code::get_dac_max, &device_config::dac_max, "converter maximum"},
    {"ring", command_code::get_ringbuffer_sample_count, &device_config::ringbuffer_sample_count,
     "ring buffer capacity in samples"},
    {"sample-elements", command_code::get_samp_element_count, &device_config::samp_element_count,
     "sample element count"},
    {"iso-packet", command_code::get_iso_packet_sample_count,
     &device_config::iso_packet_sample_count, "isochronous packet sample count"},
    {"initial-rate", command_code::get_ilda_rate, &device_config::initial_ilda_rate,
     "point rate before any is set"},
};

// The row whose get command is `code`, or nullptr.
constexpr const device_parameter *parameter_answering(uint8_t code) {
    for (const device_parameter &parameter : device_parameters) {
        if (parameter.code == code) {
            return &parameter;
        }
    }
    return nullptr;
}

} // namespace glintraven_virtual
