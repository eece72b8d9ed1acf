#pragma once
// The projector profile as the library's output stage: every point passes the filter's own
// pipeline (geometry, colour, scan protection, safety last), as glintraven_filter passes a
// stream's samples, so that a program on the library keeps the projector's safety. The stage
// may add points (scan protection, colour delay) or blank them; it never drops the safety.
// Built without the filter (a library-only build), loading a profile fails.
#include "glintraven/glintraven.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace glintraven_library {

class profile_stage {
  public:
    // Reads the TOML profile at `path`: 0, or GLINTRAVEN_ERROR_PROFILE.
    static int load(const char *path, std::unique_ptr<profile_stage> *out);
    virtual ~profile_stage() = default;
    // Sets the pipeline up for the device: its converter maximum replaces the profile's.
    virtual int start(uint32_t dac_max, uint32_t rate) = 0;
    virtual void set_rate(uint32_t rate) = 0;
    // Scan protection's longest step on either axis (device units), 0 for none: where it is
    // set, the stage steps every move by it.
    virtual uint32_t max_step() const = 0;
    // Appends what the points become to *out, as they are made: `points` lies outside it.
    virtual void process(const glintraven_point *points, size_t count,
                         std::vector<glintraven_point> *out) = 0;
};

} // namespace glintraven_library
