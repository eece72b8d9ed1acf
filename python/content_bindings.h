#pragma once
// The toolkit's content modules for Python: the ILDA reader, the drawing and text renderer,
// the projector profile, the command stream's writer and reader, the scanner model and the
// virtual device's picture. Each takes and gives frames as NumPy arrays of device values.
#include <pybind11/pybind11.h>

namespace glintraven_python {

// Adds the content functions and the Profile class to `module`.
void bind_content(pybind11::module_ &module);

} // namespace glintraven_python
