#pragma once
// The device lifecycle of glintraven_stdin: prepares the opened device (gr_devh) for
// streaming, runs the command stream from standard input, and brings the device back
// to a quiet state (output disabled, ring buffer cleared, interfaces released).

// Returns the exit status: the negative libusb code of a refused claim or alternate
// setting; 1 for a failed device command, a refused firmware version or packet size, a
// failed allocation, and a stream that ended on a line it rejected or on a read error;
// 0 for a stream that ended at the end of its input or by the stop request, with every
// shutdown command working.
int run_device_lifecycle();

// Console control handler: asks the stream to stop. Returns true (handled).
bool console_ctrl_handler(unsigned long event);
