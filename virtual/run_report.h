#pragma once
// The short report glintraven_virtual prints when its command has ended.
#include "child_process.h"
#include "device_model.h"

#include <string>

namespace glintraven_virtual {

// Counts what the record does not: the played samples that were lit (any of a, b, c, d
// set) while the output was enabled.
class play_tally : public play_observer {
  public:
    void sample_played(const sample_event &sample) override;
    uint64_t lit() const { return lit_; }

  private:
    uint64_t lit_ = 0;
};

// One paragraph for a device: samples received and played (with the output enabled, and
// lit), data transfers, holds and timeouts, underruns after the first packet and drains
// apart, the point rates and output enables set.
std::string device_report(const device_config &config, const device_record &record,
                          const play_tally &tally);

// The line about the command's end: its status as the shell shows it, and whether it
// counts as success because the interrupt that ended it was the tool's own (--seconds).
std::string command_report(const exit_status &status, bool own_interrupt_success);

} // namespace glintraven_virtual
