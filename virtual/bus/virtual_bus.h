#pragma once
// A virtual USB bus: a umockdev testbed holding one or more virtual GlintRavens (or
// foreign devices), each with its own devpath, bus/device number and serial, and a
// thread that iterates the main context on which their usbdevfs handlers run.
//
// A program sees the bus when it runs with the environment of `child_environment()`
// (LD_PRELOAD of umockdev's preload library and UMOCKDEV_DIR of the testbed); it then
// finds through the real libusb only the devices of this bus.
//
// One bus per process at a time: umockdev points UMOCKDEV_DIR of this process at the
// testbed. A bus marks its testbed folder as its process's and, when it starts, removes
// the folders that killed processes left behind (see testbed_folders.h). Device i sits at devpath
// /devices/usb1/1-(i+1), node /dev/bus/usb/001/(i+2).
#include "device_model.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace glintraven_virtual {

class virtual_bus {
  public:
    // Starts the bus with these devices (at least one). Aborts with a message when
    // umockdev cannot set it up.
    explicit virtual_bus(std::vector<device_config> devices);
    ~virtual_bus();
    virtual_bus(const virtual_bus &) = delete;
    virtual_bus &operator=(const virtual_bus &) = delete;

    size_t device_count() const { return models_.size(); }
    device_model &device(size_t index) { return *models_.at(index); }
    const std::string &root_dir() const { return root_dir_; }

    // NAME=VALUE entries to add to a child's environment.
    std::vector<std::string> child_environment() const;
    // Nanoseconds since the bus started: the clock of every device's record.
    int64_t now_ns() const;

  private:
    struct impl;
    std::unique_ptr<impl> impl_;
    std::vector<std::unique_ptr<device_model>> models_;
    std::string root_dir_;
    clock_type::time_point epoch_;
};

} // namespace glintraven_virtual
