// The null link: no USB. It takes every transfer at once and answers as a device with the
// given parameters would that plays its buffer at its rate from the moment points are in,
// so that a session over it does all of its own work and nothing else: the library's cost
// measured without a bus. Reachable from C++ inside the tree only (see link.h).
#include "link.h"
#include "point_mapping.h"

#include <algorithm>
#include <cmath>

namespace glintraven_library {
namespace {

class null_link final : public link {
  public:
    explicit null_link(const device_parameters &parameters) : parameters_(parameters) {}

    int open(const std::string &serial, serial_hold *hold) override {
        if (hold != nullptr && !serial.empty() && !hold->take(serial)) {
            return GLINTRAVEN_ERROR_BUSY;
        }
        open_ = true;
        serial_ = serial.empty() ? "NULL" : serial;
        return GLINTRAVEN_OK;
    }
    int set_up(device_parameters *out) override {
        clear();
        *out = parameters_;
        return GLINTRAVEN_OK;
    }
    void close() override { open_ = false; }
    bool is_open() const override { return open_; }

    int get32(uint8_t code, uint32_t *out, span *written) override {
        const auto now = clock::now();
        if (written != nullptr) {
            *written = span{now, now};
        }
        play_until(now);
        switch (code) {
        case link_code::get_ring_free:
            *out = parameters_.ring - static_cast<uint32_t>(std::ceil(fill_));
            return GLINTRAVEN_OK;
        default:
            return GLINTRAVEN_ERROR_INVALID_ARGUMENT; // a session asks nothing else
        }
    }
    int set8(uint8_t code, uint8_t) override {
        if (code == link_code::clear_ring) {
            clear();
        }
        return GLINTRAVEN_OK;
    }
    int set32(uint8_t code, uint32_t value) override {
        if (code == link_code::set_rate) {
            play_until(clock::now());
            rate_ = value;
        }
        return GLINTRAVEN_OK;
    }
    int send(const uint8_t *, size_t length) override {
        play_until(clock::now());
        fill_ = std::min<double>(fill_ + static_cast<double>(length / point_record_length),
                                 parameters_.ring);
        return GLINTRAVEN_OK;
    }
    const std::string &serial() const override { return serial_; }
    const std::string &port_path() const override { return port_path_; }
    uint8_t bus() const override { return 0; }

  private:
    void clear() {
        fill_ = 0;
        played_until_ = clock::now();
    }
    void play_until(clock::time_point now) {
        const double due = std::chrono::duration<double>(now - played_until_).count() * rate_;
        fill_ = std::max(0.0, fill_ - due);
        played_until_ = now;
    }

    device_parameters parameters_;
    bool open_ = false;
    std::string serial_;
    std::string port_path_ = "null";
    uint32_t rate_ = 0;
    double fill_ = 0;
    clock::time_point played_until_ = clock::now();
};
} // namespace

link_maker null_link_maker(const device_parameters &parameters) {
    return [parameters](int *error) -> std::unique_ptr<link> {
        *error = GLINTRAVEN_OK;
        return std::make_unique<null_link>(parameters);
    };
}

} // namespace glintraven_library
