#pragma once
// What a session streams through: a GlintRaven over USB (usb_link), or, for the library's
// own measurements inside the tree, a null link that takes every transfer and answers as a
// device playing at its rate would. The C interface opens USB links only; the null link is
// reachable from C++ in the tree alone (session::open's link maker), never from a program,
// so that no program can believe it plays when it does not. One thread (the session's)
// uses a link; its hot-plug callback runs on that thread too (in its transfers and waits).
#include "device_link.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace glintraven_library {

class link {
  public:
    using clock = std::chrono::steady_clock;
    using span = device_link::span;
    virtual ~link() = default;

    // As device_link's (see there).
    virtual int open(const std::string &serial, serial_hold *hold) = 0;
    virtual int set_up(device_parameters *out) = 0;
    virtual void close() = 0;
    virtual bool is_open() const = 0;
    virtual int get32(uint8_t code, uint32_t *out, span *written = nullptr) = 0;
    virtual int set8(uint8_t code, uint8_t value) = 0;
    virtual int set32(uint8_t code, uint32_t value) = 0;
    virtual int send(const uint8_t *bytes, size_t length) = 0;
    // As device_link's: for the end of a process with no other thread left.
    virtual void output_off_unwaited() {}
    virtual const std::string &serial() const = 0;
    virtual const std::string &port_path() const = 0;
    virtual uint8_t bus() const = 0;

    // Hot-plug: where the link has events, a device that leaves is noted at once and one
    // that arrives makes the next reconnect try due now; the waits of an idle session are
    // in the link's event handling, which a posted request ends (interrupt_wait).
    virtual void listen_for_hotplug() {}
    bool has_hotplug() const { return hotplug_; }
    virtual void wait_for_events(clock::duration) {}
    virtual void interrupt_wait() {}
    // Whether the open device has left since the last call.
    bool take_left() { return left_.exchange(false); }

    // Reconnect: whether a try is due (polling, or at once after an arrival), and the try:
    // the device with `serial` opened and set up, and the same one that the session was
    // made for (`expected`: its converter, packet and ring, and a rate it can play).
    // NO_DEVICE when another device has come under the serial (the link is closed again).
    bool reconnect_due(clock::time_point now);
    int reconnect(const std::string &serial, serial_hold *hold, const device_parameters &expected,
                  uint32_t rate);
    // After a loss: the next try at once.
    void reconnect_now() { next_try_ = clock::time_point{}; }
    clock::time_point next_reconnect_try() const { return next_try_; }

  protected:
    bool hotplug_ = false;
    std::atomic<bool> left_{false};
    std::atomic<bool> arrived_{false};

  private:
    clock::time_point next_try_{};
};

// Makes the link a session opens: nullptr with *error set when it cannot.
using link_maker = std::function<std::unique_ptr<link>(int *error)>;
// USB through libusb, in a context of the link's own.
std::unique_ptr<link> make_usb_link(int *error);
// No USB: a device with `parameters` that plays at its rate (see null_link.h).
link_maker null_link_maker(const device_parameters &parameters);

} // namespace glintraven_library
