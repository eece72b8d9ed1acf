#pragma once
// The short report glintraven_virtual prints when its command has ended.
#include "child_process.h"
#include "device_model.h"

#include <string>

namespace glintraven_virtual {

// One paragraph for a device: samples received and played, data transfers, holds and
// timeouts, underruns after the first packet, the point rates and output enables set.
std::string device_report(const device_config &config, const device_record &record);

// The line about the command's end: its status as the shell shows it.
std::string command_report(const exit_status &status);

} // namespace glintraven_virtual
