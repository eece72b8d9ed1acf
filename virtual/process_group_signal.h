#pragma once
// Passing a signal on to the processes a command started in this process's own group,
// as a terminal's Ctrl+C reaches them, without reaching this process or anything outside
// its descendants (a script or test that started this tool shares the group).
#include <sys/types.h>

namespace glintraven_virtual {

// Sends `signal_number` to every process of this process's group that descends from it
// (through parents, or through this process as the subreaper of orphans). Returns how
// many were sent the signal.
int signal_descendants_in_group(int signal_number);

} // namespace glintraven_virtual
