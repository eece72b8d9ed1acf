#pragma once
// The attached GlintRavens and what each one reports.
#include "glintraven/glintraven.h"

#include <vector>

namespace glintraven_library {

// Every attached GlintRaven, in the order of the port paths. One that another process holds
// is listed with its serial and path and marked busy; its parameters stay 0. With
// `with_parameters`, briefly claims each free one to ask for its parameters (the device's
// state is left as it was); without, reads the serials alone (a device another process
// has claimed is then not known as busy).
int list_devices(std::vector<glintraven_device_info> *out, bool with_parameters = true);

} // namespace glintraven_library
