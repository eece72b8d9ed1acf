#include "serial_holds.h"

#include <mutex>
#include <set>

namespace glintraven_library {

namespace {

struct hold_table {
    std::mutex mutex;
    std::set<std::string> serials;
};

// Never destroyed: a session the caller never closed may release its serial after the
// static destructors have run.
hold_table &process_holds() {
    static hold_table *all = new hold_table;
    return *all;
}

} // namespace

bool serial_hold::take(const std::string &serial) {
    if (holds(serial) || serial.empty()) {
        return true;
    }
    release();
    hold_table &all = process_holds();
    std::lock_guard<std::mutex> locked(all.mutex);
    if (!all.serials.insert(serial).second) {
        return false;
    }
    serial_ = serial;
    held_ = true;
    return true;
}

void serial_hold::release() {
    if (!held_) {
        return;
    }
    hold_table &all = process_holds();
    std::lock_guard<std::mutex> locked(all.mutex);
    all.serials.erase(serial_);
    held_ = false;
    serial_.clear();
}

bool serial_is_held(const std::string &serial) {
    if (serial.empty()) {
        return false;
    }
    hold_table &all = process_holds();
    std::lock_guard<std::mutex> locked(all.mutex);
    return all.serials.count(serial) != 0;
}

} // namespace glintraven_library
