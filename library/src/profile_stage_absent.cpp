// The output stage of a build without the filter: no profile can be loaded.
#include "profile_stage.h"

namespace glintraven_library {

int profile_stage::load(const char *, std::unique_ptr<profile_stage> *) {
    return GLINTRAVEN_ERROR_PROFILE;
}

} // namespace glintraven_library
