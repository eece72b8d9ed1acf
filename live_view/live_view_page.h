#pragma once
// The live view's page files, built into the program from page/ (generated source).
#include <cstddef>

namespace glintraven_live_view {

struct embedded_file {
    const char *name; // path below the server's root, without the leading slash
    const char *type; // its content type
    const unsigned char *data;
    size_t size;
};

extern const embedded_file live_view_files[];
extern const size_t live_view_file_count;

} // namespace glintraven_live_view
