#pragma once
// The serials this process's sessions hold. A session holds its device's serial from its
// open to its close, also while the device is away and the session waits for it: no other
// session of the process may open that device meanwhile, as none of another process may
// while the device is claimed. Devices without a serial string are not held here; their
// claim alone keeps them to one session.
#include <string>

namespace glintraven_library {

class serial_hold {
  public:
    serial_hold() = default;
    ~serial_hold() { release(); }
    serial_hold(const serial_hold &) = delete;
    serial_hold &operator=(const serial_hold &) = delete;

    // Takes `serial` for this holder; true when it has it now (also when it had it already,
    // and for the empty serial), false when another holder has it. A holder holds one
    // serial: taking another releases the first.
    bool take(const std::string &serial);
    // Gives the serial up. Safe to call twice.
    void release();
    const std::string &serial() const { return serial_; }
    bool holds(const std::string &serial) const { return held_ && serial_ == serial; }

  private:
    std::string serial_;
    bool held_ = false;
};

// Whether a holder of this process has `serial`.
bool serial_is_held(const std::string &serial);

} // namespace glintraven_library
