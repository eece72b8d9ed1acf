#include "device_record.h"

namespace glintraven_virtual {

size_t device_record::count(event_kind kind) const {
    size_t n = 0;
    for (const device_event &event : events) {
        if (event.kind == kind) {
            ++n;
        }
    }
    return n;
}

std::vector<command_event> device_record::commands_with(uint8_t code) const {
    std::vector<command_event> found;
    for (const command_event &command : commands) {
        if (command.code == code && !command.bytes.empty()) {
            found.push_back(command);
        }
    }
    return found;
}

} // namespace glintraven_virtual
