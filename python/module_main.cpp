// The compiled part of the glintraven package, glintraven._glintraven: the content modules,
// the frame conversion and the streaming library's sessions. The package's __init__ gives them
// their public names.
#include "content_bindings.h"
#include "device_bindings.h"
#include "frame_values.h"

#include <pybind11/pybind11.h>

#include <stdexcept>

PYBIND11_MODULE(_glintraven, module) {
    module.doc() = "The compiled part of the glintraven package; use the package itself.";
    module.attr("__version__") = GLINTRAVEN_VERSION;
    glintraven_python::bind_content(module);
    glintraven_python::bind_device(module);
}
