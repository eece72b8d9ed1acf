#pragma once
// The testbed folders that umockdev makes in the temporary folder (umockdev.XXXXXX): each
// bus marks its own with the process that owns it, so that the folder a killed process
// left (SIGKILL cannot be caught, so its bus never removed it) can be told from one still
// in use and removed by a later bus.
#include <string>

namespace glintraven_virtual {

// Marks `root` as the testbed of this process.
void mark_testbed_folder(const std::string &root);

// Removes every folder umockdev.* in `temp_dir` that this user owns and that a bus marked
// for a process that no longer runs. Folders without the mark are never touched.
void remove_stale_testbed_folders(const std::string &temp_dir);

} // namespace glintraven_virtual
