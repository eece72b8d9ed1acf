/*
 * Connects a session to its device through libusb and times the tries to get a lost device back.
 * usb_link hands transfers straight to its device_link and adds hot-plug, whose callback does no
 * more than set the atomic flags left_ and arrived_. The session reads the first through
 * take_left; the second makes reconnect_due true at once, after which reconnect opens and checks
 * the device. init has to succeed before the link is used, since opening and event handling need
 * its context.
 */
#include "link.h"

namespace glintraven_library {
namespace {
using namespace std::chrono_literals;

// How often a session away from its device looks for it: without hot-plug events, and with
// them, in case one never comes.
constexpr auto polling_interval = 100ms;
constexpr auto fallback_polling_interval = 250ms;

class usb_link final : public link {
  public:
    // The order matters: the device and the callback both belong to the context, so they go before
    // libusb_exit. After a failed init there may be no context to exit.
    ~usb_link() override {
        device_.close();
        if (hotplug_) {
            libusb_hotplug_deregister_callback(context_, hotplug_handle_);
        }
        if (context_ != nullptr) {
            libusb_exit(context_);
        }
    }
    int init() { return error_from_libusb(libusb_init(&context_)); }

    int open(const std::string &serial, serial_hold *hold) override {
        return device_.open(context_, serial, nullptr, hold);
    }
    int set_up(device_parameters *out) override { return device_.set_up(out); }
    void close() override { device_.close(); }
    bool is_open() const override { return device_.is_open(); }
    int get32(uint8_t code, uint32_t *out, span *written) override {
        return device_.get32(code, out, written);
    }
    int set8(uint8_t code, uint8_t value) override { return device_.set8(code, value); }
    int set32(uint8_t code, uint32_t value) override { return device_.set32(code, value); }
    int send(const uint8_t *bytes, size_t length) override { return device_.send(bytes, length); }
    void output_off_unwaited() override { device_.output_off_unwaited(); }
    const std::string &serial() const override { return device_.serial(); }
    const std::string &port_path() const override { return device_.port_path(); }
    uint8_t bus() const override { return device_.bus(); }

    void listen_for_hotplug() override {
        if (libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) == 0) {
            return;
        }
        // With no flags set, devices already plugged in bring no arrival event; only later changes
        // do.
        int result = libusb_hotplug_register_callback(
            context_,
            static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                              LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
            static_cast<libusb_hotplug_flag>(0), glintraven_wire::vendor_id,
            glintraven_wire::product_id, LIBUSB_HOTPLUG_MATCH_ANY, &usb_link::hotplug_event, this,
            &hotplug_handle_);
        // A failed registration is not an error: hotplug_ stays false and reconnect keeps to the
        // shorter polling interval.
        hotplug_ = result == LIBUSB_SUCCESS;
    }
    void wait_for_events(clock::duration wait) override {
        // timeval wants whole seconds and a rest below a million: 1500000 microseconds become 1 s
        // and 500000.
        auto micros = std::chrono::duration_cast<std::chrono::microseconds>(wait).count();
        timeval limit{};
        limit.tv_sec = static_cast<decltype(limit.tv_sec)>(micros / 1000000);
        limit.tv_usec = static_cast<decltype(limit.tv_usec)>(micros % 1000000);
        libusb_handle_events_timeout_completed(context_, &limit, nullptr);
    }
    void interrupt_wait() override {
        if (hotplug_) {
            libusb_interrupt_event_handler(context_);
        }
    }

  private:
    static int LIBUSB_CALL hotplug_event(libusb_context *, libusb_device *device,
                                         libusb_hotplug_event event, void *user) {
        usb_link *l = static_cast<usb_link *>(user);
        if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT) {
            // Another device of the same kind may leave too; only the one held open here counts as
            // a loss.
            if (device == l->device_.device()) {
                l->left_.store(true);
            }
        } else {
            // The serial is not looked at here: any arrival brings a try, and open then looks for
            // the right one.
            l->arrived_.store(true);
        }
        return 0; // stay registered
    }

    libusb_context *context_ = nullptr;
    device_link device_;
    libusb_hotplug_callback_handle hotplug_handle_ = 0;
};
} // namespace

bool link::reconnect_due(clock::time_point now) {
    // The exchange uses the arrival up, so that it brings one immediate try and the interval holds
    // again afterwards.
    if (arrived_.exchange(false)) {
        next_try_ = now; // a GlintRaven came: look now
    }
    return now >= next_try_;
}

int link::reconnect(const std::string &serial, serial_hold *hold, const device_parameters &expected,
                    uint32_t rate) {
    // Set before the open, so that a failed try also waits its interval.
    next_try_ = clock::now() + (hotplug_ ? fallback_polling_interval : polling_interval);
    int result = open(serial, hold);
    if (result != 0) {
        return result;
    }
    device_parameters found;
    result = set_up(&found);
    if (result == 0 && (found.dac_max != expected.dac_max || found.packet != expected.packet ||
                        found.ring != expected.ring || rate > found.max_rate)) {
        // Another device under the same serial: not the one this session was made for.
        result = GLINTRAVEN_ERROR_NO_DEVICE;
    }
    // A device that opened but failed its set-up or the comparison is let go, so the next try
    // starts from a closed link.
    if (result != 0) {
        close();
    }
    return result;
}

std::unique_ptr<link> make_usb_link(int *error) {
    auto made = std::make_unique<usb_link>();
    if ((*error = made->init()) != 0) {
        return nullptr;
    }
    return made;
}

} // namespace glintraven_library
