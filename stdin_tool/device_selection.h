#pragma once
// Command line help, the device listing (-l) and the selection of one device.
#include <cstdio>

// Writes the usage text to `stream`.
void print_help(const char *program_name, FILE *stream);

// Prints "Connected GlintRaven units:" and the serial number of every attached device.
// Stops at the first failure (with its message on standard error) and returns false;
// true when every device was listed.
bool print_glintravens();

// Opens the first attached device whose serial number equals `serial` (compared up to
// 64 characters), or the first device at all when `serial` is null. On success stores
// the handle in gr_devh, the serial in glintraven_serialnum and returns true.
bool open_glintraven(const char *serial);
