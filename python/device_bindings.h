#pragma once
// The streaming library for Python: sessions on one device or a group, frames from NumPy
// arrays, pull mode with a Python fill function, status and the device list.
//
// Every library call is made with the GIL released (a fill running on the session's
// thread needs it, and the call may wait for that thread), and signals are checked when
// it returns, so that Ctrl+C reaches the script as KeyboardInterrupt.
#include <pybind11/pybind11.h>

namespace glintraven_python {

// Adds the device functions and the _Session and _Group classes to `module`. A library
// error is raised as its class from the package's module glintraven.errors, imported
// when it is raised.
void bind_device(pybind11::module_ &module);

} // namespace glintraven_python
