#pragma once
// The library's link to one GlintRaven: finding it by serial, opening and claiming it,
// reading its parameters with the protocol's firmware rule, and the command and data
// transfers, each with a time limit. Results are glintraven_error codes. Not thread-safe:
// one thread (the session's) uses a link.
#include "glintraven/glintraven.h"
#include "glintraven_wire.h"
#include "serial_holds.h"

#include <chrono>
#include <cstdint>
#include <libusb.h>
#include <string>

namespace glintraven_library {

// Time limits: a command is a write and a read, so a device that stops answering fails a
// command within 2 * command_timeout_ms.
constexpr unsigned command_timeout_ms = 400;
// A data packet is sent only when the ring buffer has room for it, so the device takes it
// at once; one that waits this long means the device has stopped.
constexpr unsigned data_timeout_ms = 500;

namespace link_code = glintraven_wire::code;

// The highest packet size the library accepts (points); the device's own is 64.
constexpr uint32_t max_packet_points = 16384;

// libusb's error as the library's.
int error_from_libusb(int code);

struct device_parameters {
    uint32_t fw_major = 0, fw_minor = 0;
    uint32_t packet = 0;   // points per bulk packet
    uint32_t max_rate = 0; // points per second
    uint32_t dac_min = 0, dac_max = 0;
    uint32_t ring = 0; // ring buffer capacity, points
};

class device_link {
  public:
    device_link() = default;
    ~device_link() { close(); }
    device_link(const device_link &) = delete;
    device_link &operator=(const device_link &) = delete;

    bool is_open() const { return handle_ != nullptr; }
    // The opened device, nullptr when closed.
    libusb_device *device() const {
        return handle_ != nullptr ? libusb_get_device(handle_) : nullptr;
    }
    // Opens the GlintRaven with `serial` (empty: the first one free) and claims both
    // interfaces with the bulk alternate setting. NO_DEVICE when none matches, BUSY when the
    // matching one is held by another process, ACCESS when it may not be opened.
    // With `only`, that device alone is looked at. A device whose serial another holder of
    // the process has counts as held by another process (BUSY); `hold` (when given) takes
    // the serial of the device opened, and keeps it only if the open succeeds.
    int open(libusb_context *context, const std::string &serial, libusb_device *only = nullptr,
             serial_hold *hold = nullptr);
    // Reads the parameters: FIRMWARE unless 2.3, PACKET_SIZE for a packet size of 0, above
    // max_packet_points or above the ring; clears the ring and disables the output.
    int set_up(device_parameters *out);
    // Releases the interfaces and closes. Safe to call twice.
    void close();

    // `written` (when given): when the command's write began and ended. The device answers
    // from its state when it takes the command, not when the reply is read.
    struct span {
        std::chrono::steady_clock::time_point begin, end;
    };
    int get32(uint8_t code, uint32_t *out, span *written = nullptr);
    int set8(uint8_t code, uint8_t value);
    int set32(uint8_t code, uint32_t value);
    // One bulk data transfer of `length` bytes, taken whole or failed.
    int send(const uint8_t *bytes, size_t length);
    // Submits the command that turns the output off and returns without handling an event
    // or taking a lock of the session's: for a process's end where no other thread is
    // left to complete a transfer (Windows' DLL detach). Its reply is never read.
    void output_off_unwaited();

    const std::string &serial() const { return serial_; }
    const std::string &port_path() const { return port_path_; }
    uint8_t bus() const { return bus_; }

  private:
    int exchange(const uint8_t *command, int length, uint8_t *reply, span *written = nullptr);

    libusb_device_handle *handle_ = nullptr;
    bool claimed_[2] = {false, false};
    std::string serial_;
    std::string port_path_;
    uint8_t bus_ = 0;
};

// The serial string of an opened device (ASCII), each transfer with a time limit.
int read_serial(libusb_device_handle *handle, std::string *out);
// "BUS-PORT.PORT..." of a device.
std::string port_path_of(libusb_device *device);
bool is_glintraven(libusb_device *device);

} // namespace glintraven_library
