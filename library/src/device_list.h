#pragma once
// The attached GlintRavens and what each one reports.
#include "glintraven/glintraven.h"

#include <vector>

namespace glintraven_library {

// Every attached GlintRaven, in bus order. One that another process holds is listed with
// its serial and path and marked busy; its parameters stay 0. Briefly claims each free one
// to ask for its parameters (the device's state is left as it was).
int list_devices(std::vector<glintraven_device_info> *out);

} // namespace glintraven_library
