#pragma once
// The device lifecycle of glintraven_stdin: prepares the opened device (gr_devh) for
// streaming, runs the command stream from standard input, and brings the device back
// to a quiet state (output disabled, ring buffer cleared, interfaces released).

// Returns the status value of the last libusb or command-channel call the lifecycle
// made itself: a negative libusb code for a refused claim or alternate setting, 1 for a
// failed device command, otherwise 0 or the result of the final clear_ringbuffer.
int run_device_lifecycle();

// Console control handler: asks the stream to stop. Returns true (handled).
bool console_ctrl_handler(unsigned long event);
