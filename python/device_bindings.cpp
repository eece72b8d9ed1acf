#include "device_bindings.h"

#include "frame_values.h"

#include <glintraven/glintraven.h>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace glintraven_stream;

namespace py = pybind11;

namespace glintraven_python {
namespace {

// The package's exception for a library error code (each code has one of its own), with the
// library's text of what the failed call met: the session's, or the calling thread's.
[[noreturn]] void raise_error(int code, const glintraven_session *s = nullptr) {
    py::object type = py::module_::import("glintraven.errors").attr("exception_for")(code);
    std::string text = glintraven_last_error_text(s);
    if (text.empty()) {
        text = glintraven_strerror(code); // a code of the session's thread, not of a call
    }
    PyErr_SetObject(type.ptr(), py::str(text).ptr());
    throw py::error_already_set();
}

// Runs a library call without the GIL, then raises its error or a pending signal's.
template <typename Call> void call_library(Call call, const glintraven_session *s = nullptr) {
    int result;
    {
        py::gil_scoped_release released;
        result = call();
    }
    if (PyErr_CheckSignals() != 0) {
        throw py::error_already_set();
    }
    if (result < 0) {
        raise_error(result, s);
    }
}

// A wait of the library's: true done, false at its limit; other codes raise.
template <typename Call> bool waited(Call call, const glintraven_session *s = nullptr) {
    bool timed_out = false;
    call_library(
        [&] {
            const int result = call();
            timed_out = result == GLINTRAVEN_ERROR_TIMEOUT;
            return timed_out ? GLINTRAVEN_OK : result;
        },
        s);
    return !timed_out;
}

unsigned frame_flags(bool once, bool now) {
    return (once ? GLINTRAVEN_FRAME_ONCE : 0u) | (now ? GLINTRAVEN_FRAME_NOW : 0u);
}

// A struct of the interface with its struct_size set, the rest 0.
template <class T> T sized() {
    T out{};
    out.struct_size = sizeof out;
    return out;
}

std::vector<glintraven_point> device_points(const py::array &frame, uint32_t dac_max) {
    const std::vector<stream_sample> samples = frame_samples(frame, dac_max);
    std::vector<glintraven_point> points(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        const stream_sample &s = samples[i];
        points[i] = {static_cast<uint16_t>(s.x), static_cast<uint16_t>(s.y),
                     static_cast<uint16_t>(s.a), static_cast<uint16_t>(s.b),
                     static_cast<uint8_t>(s.c),  static_cast<uint8_t>(s.d)};
    }
    return points;
}

// The points of a frame to submit; its length is checked before anything is converted.
std::vector<glintraven_point> frame_points(const py::array &frame, uint32_t dac_max,
                                           const std::string &which) {
    const size_t rows = frame_rows(frame, dac_max);
    if (rows == 0 || rows > GLINTRAVEN_MAX_FRAME_POINTS) {
        throw py::value_error(which + " holds 1 to " + std::to_string(GLINTRAVEN_MAX_FRAME_POINTS) +
                              " points, not " + std::to_string(rows));
    }
    return device_points(frame, dac_max);
}

// The fields of DeviceInfo and Status, in order: the one list of them. Each names its Python
// type as the stubs write it; the package's classes and the stubs' check are made from these
// lists (_device_info_fields, _status_fields).
template <typename Record> struct field {
    const char *name;
    const char *type;
    py::object (*value)(const Record &);
};

const field<glintraven_device_info> device_info_fields[] = {
    {"serial", "str",
     [](const glintraven_device_info &i) -> py::object { return py::str(i.serial); }},
    {"bus", "int", [](const glintraven_device_info &i) -> py::object { return py::int_(i.bus); }},
    {"port_path", "str",
     [](const glintraven_device_info &i) -> py::object { return py::str(i.port_path); }},
    {"busy", "bool",
     [](const glintraven_device_info &i) -> py::object { return py::bool_(i.busy != 0); }},
    {"firmware", "Tuple[int, int]",
     [](const glintraven_device_info &i) -> py::object {
         return py::make_tuple(i.firmware_major, i.firmware_minor);
     }},
    {"dac_max", "int",
     [](const glintraven_device_info &i) -> py::object { return py::int_(i.dac_max); }},
    {"ring_buffer_size", "int",
     [](const glintraven_device_info &i) -> py::object { return py::int_(i.ring_buffer_size); }},
    {"max_rate", "int",
     [](const glintraven_device_info &i) -> py::object { return py::int_(i.max_rate); }},
    {"packet_size", "int",
     [](const glintraven_device_info &i) -> py::object { return py::int_(i.packet_size); }},
};

const char *state_name(int state) {
    static const char *const states[] = {"disarmed", "streaming", "reconnecting", "disconnected",
                                         "closed"};
    return state >= 0 && state <= 4 ? states[state] : "unknown";
}

const field<glintraven_status> status_fields[] = {
    {"state", "str",
     [](const glintraven_status &s) -> py::object { return py::str(state_name(s.state)); }},
    {"rate", "int", [](const glintraven_status &s) -> py::object { return py::int_(s.rate); }},
    {"buffer_fill", "int",
     [](const glintraven_status &s) -> py::object { return py::int_(s.buffer_fill); }},
    {"points_submitted", "int",
     [](const glintraven_status &s) -> py::object { return py::int_(s.points_submitted); }},
    {"points_played", "int",
     [](const glintraven_status &s) -> py::object { return py::int_(s.points_played); }},
    {"underruns", "int",
     [](const glintraven_status &s) -> py::object { return py::int_(s.underruns); }},
    {"drains", "int", [](const glintraven_status &s) -> py::object { return py::int_(s.drains); }},
    {"frames_played", "int",
     [](const glintraven_status &s) -> py::object { return py::int_(s.frames_played); }},
    {"frames_dropped", "int",
     [](const glintraven_status &s) -> py::object { return py::int_(s.frames_dropped); }},
    {"latency_ms", "float",
     [](const glintraven_status &s) -> py::object { return py::float_(s.latency_ms); }},
    {"reconnects", "int",
     [](const glintraven_status &s) -> py::object { return py::int_(s.reconnects); }},
    {"last_error", "int",
     [](const glintraven_status &s) -> py::object { return py::int_(s.last_error); }},
    {"last_error_text", "str",
     [](const glintraven_status &s) -> py::object {
         return py::str(s.last_error != 0 ? glintraven_strerror(s.last_error) : "");
     }},
    {"target_latency_ms", "float",
     [](const glintraven_status &s) -> py::object { return py::float_(s.target_latency_ms); }},
    {"next_play_ns", "int",
     [](const glintraven_status &s) -> py::object { return py::int_(s.next_play_ns); }},
};

// The record as a dict of its fields.
template <typename Record, size_t n>
py::dict record_dict(const field<Record> (&fields)[n], const Record &record) {
    py::dict d;
    for (const field<Record> &f : fields) {
        d[f.name] = f.value(record);
    }
    return d;
}

// The (name, type) pairs of a record's fields.
template <typename Record, size_t n> py::tuple field_list(const field<Record> (&fields)[n]) {
    py::tuple out(n);
    for (size_t i = 0; i < n; ++i) {
        out[i] = py::make_tuple(fields[i].name, fields[i].type);
    }
    return out;
}

py::dict info_dict(const glintraven_device_info &info) {
    return record_dict(device_info_fields, info);
}

py::dict status_dict(const glintraven_status &status) {
    return record_dict(status_fields, status);
}

py::list list_devices() {
    std::vector<glintraven_device_info> infos(16, sized<glintraven_device_info>());
    size_t count = 0;
    for (;;) {
        call_library([&] { return glintraven_list(infos.data(), infos.size(), &count); });
        if (count <= infos.size()) {
            break;
        }
        infos.resize(count, sized<glintraven_device_info>());
    }
    py::list out;
    for (size_t i = 0; i < count; ++i) {
        out.append(info_dict(infos[i]));
    }
    return out;
}

glintraven_options options_for(uint32_t rate, uint32_t latency_ms, bool reconnect,
                               const std::optional<std::string> &profile) {
    glintraven_options options;
    glintraven_options_init(&options);
    options.rate = rate;
    options.latency_ms = latency_ms;
    options.reconnect = reconnect ? 1 : 0;
    options.profile = profile ? profile->c_str() : nullptr;
    return options;
}

// An on_event callable of (device, event, error), called on the session's thread with the
// GIL taken for the Python code only. An exception in it is kept as a fill's is: no more
// events are called, and the owner's next call disarms and raises it.
class event_hook {
  public:
    explicit event_hook(py::object callback) : callback_(std::move(callback)) {}
    event_hook(const event_hook &) = delete;
    event_hook &operator=(const event_hook &) = delete;

    void set(glintraven_options *options) {
        if (!callback_.is_none()) {
            options->on_event = &event_hook::call;
            options->event_user = this;
        }
    }
    // The kept exception, once.
    std::optional<py::error_already_set> take() {
        std::lock_guard<std::mutex> locked(mutex_);
        std::optional<py::error_already_set> kept;
        kept.swap(error_);
        return kept;
    }

  private:
    static void call(void *user, size_t device, int event, int error) {
        auto *self = static_cast<event_hook *>(user);
        {
            std::lock_guard<std::mutex> locked(self->mutex_);
            if (self->failed_) {
                return;
            }
        }
        if (!Py_IsInitialized() || _Py_IsFinalizing()) {
            return;
        }
        py::gil_scoped_acquire held;
        try {
            self->callback_(device, event, error);
        } catch (py::error_already_set &raised) {
            self->keep(std::move(raised));
        } catch (const std::exception &raised) {
            PyErr_SetString(PyExc_ValueError, raised.what());
            self->keep(py::error_already_set());
        }
    }
    void keep(py::error_already_set &&raised) {
        std::lock_guard<std::mutex> locked(mutex_);
        failed_ = true;
        error_.emplace(std::move(raised));
    }

    py::object callback_;
    std::mutex mutex_;
    bool failed_ = false;
    std::optional<py::error_already_set> error_;
};

// One session. The fill function, when set, is called on the session's thread with the
// GIL taken for the Python code only; an exception in it is kept, the fill then gives no
// more points (the rest plays blanked, so the beam goes dark at once) and the next call
// disarms the session and raises the exception.
class session_handle {
  public:
    session_handle(const std::optional<std::string> &serial, uint32_t rate, uint32_t latency_ms,
                   bool reconnect, const std::optional<std::string> &profile, py::object on_event)
        : events_(std::move(on_event)) {
        glintraven_options options = options_for(rate, latency_ms, reconnect, profile);
        events_.set(&options);
        const char *wanted = serial ? serial->c_str() : nullptr;
        call_library([&] { return glintraven_open(wanted, &options, &session_); });
        glintraven_device_info info = sized<glintraven_device_info>();
        call_library([&] { return glintraven_get_info(session_, &info); }, session_);
        info_ = info;
    }
    ~session_handle() {
        if (session_ != nullptr) {
            glintraven_session *s = session_;
            py::gil_scoped_release released;
            if (glintraven_close(s) == GLINTRAVEN_ERROR_WRONG_MODE) {
                // Dropped inside its own fill (which holds it to its end, see fill): the fill
                // is not called again, and the session closes once the fill has returned,
                // from a thread that may wait for that.
                glintraven_set_fill(s, nullptr, nullptr);
                try {
                    std::thread([s] { glintraven_close(s); }).detach();
                } catch (...) {
                    glintraven_arm(s, 0); // dark now, closed at the process's exit
                }
            }
        }
    }
    session_handle(const session_handle &) = delete;
    session_handle &operator=(const session_handle &) = delete;

    void arm(bool armed) {
        glintraven_session *s = live();
        call_library([&] { return glintraven_arm(s, armed ? 1 : 0); }, s);
    }

    void submit(const py::array &frame, bool once, bool now) {
        glintraven_session *s = live();
        const std::vector<glintraven_point> points = frame_points(frame, info_.dac_max, "a frame");
        call_library(
            [&] {
                return glintraven_submit_frame(s, points.data(), points.size(),
                                               frame_flags(once, now));
            },
            s);
    }

    // Whether the last submitted frame started within `timeout_ms`.
    bool wait_frame(uint32_t timeout_ms) {
        glintraven_session *s = live();
        return waited([&] { return glintraven_wait_frame(s, timeout_ms); }, s);
    }

    void set_rate(uint32_t rate) {
        glintraven_session *s = live();
        call_library([&] { return glintraven_set_rate(s, rate); }, s);
    }

    void set_latency(uint32_t ms) {
        glintraven_session *s = live();
        call_library([&] { return glintraven_set_latency(s, ms); }, s);
    }

    py::dict status() {
        glintraven_session *s = live();
        glintraven_status status = sized<glintraven_status>();
        call_library([&] { return glintraven_get_status(s, &status); }, s);
        return status_dict(status);
    }

    py::dict info() const { return info_dict(info_); }

    void on_fill(py::object callback) {
        glintraven_session *s = live();
        // One change at a time: two threads' set_fill and assignments interleaved could leave
        // the library's fill set with no function to call. The lock is waited for without the
        // GIL, which its holder needs. A change from inside the fill does not wait, since the
        // holder may be waiting for that very fill to return.
        std::unique_lock<std::mutex> changing(fill_change_mutex_, std::defer_lock);
        if (filling != this) {
            py::gil_scoped_release released;
            changing.lock();
        }
        // The old fill is out of use once set_fill returns; only then is it replaced.
        if (callback.is_none()) {
            call_library([&] { return glintraven_set_fill(s, nullptr, nullptr); }, s);
            fill_ = py::none();
            return;
        }
        {
            std::lock_guard<std::mutex> locked(fill_error_mutex_);
            fill_failed_ = false;
        }
        call_library([&] { return glintraven_set_fill(s, nullptr, nullptr); }, s);
        fill_ = std::move(callback);
        call_library([&] { return glintraven_set_fill(s, &session_handle::fill, this); }, s);
    }

    void close() {
        if (session_ == nullptr) {
            return;
        }
        glintraven_session *s = session_;
        int result;
        {
            py::gil_scoped_release released;
            result = glintraven_close(s);
        }
        if (result == GLINTRAVEN_ERROR_WRONG_MODE) {
            raise_error(result, s); // from inside the fill: the session stays open
        }
        session_ = nullptr;
        fill_ = py::none();
        call_library([&] { return result; });
        raise_kept_error();
    }

    bool closed() const { return session_ == nullptr; }

  private:
    // The open session, after a kept fill error has been dealt with.
    glintraven_session *live() {
        if (session_ == nullptr) {
            py::object type = py::module_::import("glintraven.errors").attr("ClosedError");
            PyErr_SetString(type.ptr(), "the session is closed");
            throw py::error_already_set();
        }
        raise_kept_error();
        return session_;
    }

    // Disarms and raises the exception a fill raised, once.
    void raise_kept_error() {
        raise_event_error();
        std::optional<py::error_already_set> kept;
        {
            std::lock_guard<std::mutex> locked(fill_error_mutex_);
            if (!fill_error_) {
                return;
            }
            kept.swap(fill_error_);
        }
        if (session_ != nullptr) {
            glintraven_session *s = session_;
            py::gil_scoped_release released;
            glintraven_arm(s, 0);
            glintraven_set_fill(s, nullptr, nullptr);
        }
        fill_ = py::none();
        kept->restore();
        throw py::error_already_set();
    }

    // Disarms and raises the exception the event callback raised, once (the fill stays).
    void raise_event_error() {
        std::optional<py::error_already_set> kept = events_.take();
        if (!kept) {
            return;
        }
        if (session_ != nullptr) {
            glintraven_session *s = session_;
            py::gil_scoped_release released;
            glintraven_arm(s, 0);
        }
        kept->restore();
        throw py::error_already_set();
    }

    static size_t fill(void *user, glintraven_point *points, size_t min, size_t max) {
        auto *self = static_cast<session_handle *>(user);
        {
            std::lock_guard<std::mutex> locked(self->fill_error_mutex_);
            if (self->fill_failed_) {
                return 0;
            }
        }
        if (!Py_IsInitialized() || _Py_IsFinalizing()) {
            return 0;
        }
        py::gil_scoped_acquire held;
        // The session held while its fill runs: dropped inside it, it ends as this returns,
        // after the fill's last use of it.
        py::object alive = py::cast(self, py::return_value_policy::reference);
        if (self->fill_.is_none()) {
            return 0;
        }
        try {
            // Held here, so that a fill replaced while it runs stays alive until it returns.
            const py::object callback = self->fill_;
            py::array frame;
            {
                // Python code runs in both: the fill and what its result's __array__ does.
                const fill_marker marked(self);
                frame = frame_array(callback(min, max));
            }
            const size_t rows = frame_rows(frame, self->info_.dac_max);
            if (rows > max) {
                throw py::value_error("the fill function gave " + std::to_string(rows) +
                                      " points, more than the " + std::to_string(max) +
                                      " asked for");
            }
            const std::vector<glintraven_point> got = device_points(frame, self->info_.dac_max);
            std::copy(got.begin(), got.end(), points);
            return got.size();
        } catch (py::error_already_set &error) {
            self->keep(std::move(error));
        } catch (const std::exception &error) {
            PyErr_SetString(PyExc_ValueError, error.what());
            self->keep(py::error_already_set());
        }
        return 0;
    }

    void keep(py::error_already_set &&error) {
        std::lock_guard<std::mutex> locked(fill_error_mutex_);
        fill_failed_ = true;
        fill_error_.emplace(std::move(error));
    }

    // The session whose fill runs on this thread, if any.
    static thread_local const session_handle *filling;
    struct fill_marker {
        const session_handle *outer = filling;
        explicit fill_marker(const session_handle *self) { filling = self; }
        ~fill_marker() { filling = outer; }
        fill_marker(const fill_marker &) = delete;
        fill_marker &operator=(const fill_marker &) = delete;
    };

    event_hook events_; // before the session: its thread calls it until the close
    glintraven_session *session_ = nullptr;
    glintraven_device_info info_{};
    py::object fill_ = py::none();
    std::mutex fill_change_mutex_;
    std::mutex fill_error_mutex_;
    bool fill_failed_ = false;
    std::optional<py::error_already_set> fill_error_;
};

thread_local const session_handle *session_handle::filling = nullptr;

class group_handle {
  public:
    group_handle(const std::vector<std::string> &serials, uint32_t rate, uint32_t latency_ms,
                 bool reconnect, const std::optional<std::string> &profile, py::object on_event)
        : events_(std::move(on_event)), count_(serials.size()) {
        glintraven_options options = options_for(rate, latency_ms, reconnect, profile);
        events_.set(&options);
        std::vector<const char *> names;
        for (const std::string &serial : serials) {
            names.push_back(serial.c_str());
        }
        call_library(
            [&] { return glintraven_group_open(names.data(), names.size(), &options, &group_); });
        // The converter maximum of each device, for its frames. A constructor that throws
        // has no destructor run: the group is closed here then.
        try {
            for (size_t i = 0; i < count_; ++i) {
                glintraven_device_info info = sized<glintraven_device_info>();
                call_library([&] { return glintraven_group_get_info(group_, i, &info); });
                dac_maxes_.push_back(info.dac_max);
            }
        } catch (...) {
            glintraven_group *g = group_;
            group_ = nullptr;
            {
                py::gil_scoped_release released;
                glintraven_group_close(g);
            }
            throw;
        }
    }
    ~group_handle() {
        if (group_ != nullptr) {
            py::gil_scoped_release released;
            glintraven_group_close(group_);
        }
    }
    group_handle(const group_handle &) = delete;
    group_handle &operator=(const group_handle &) = delete;

    void arm(bool armed) {
        glintraven_group *g = live();
        call_library([&] { return glintraven_group_arm(g, armed ? 1 : 0); });
    }

    bool wait_frames(uint32_t timeout_ms) {
        glintraven_group *g = live();
        return waited([&] { return glintraven_group_wait_frames(g, timeout_ms); });
    }

    void set_rate(uint32_t pps) {
        glintraven_group *g = live();
        call_library([&] { return glintraven_group_set_rate(g, pps); });
    }

    void submit(const std::vector<py::array> &frames, bool once, bool now) {
        glintraven_group *g = live();
        if (frames.size() != count_) {
            throw py::value_error("a group of " + std::to_string(count_) + " takes " +
                                  std::to_string(count_) + " frames, not " +
                                  std::to_string(frames.size()));
        }
        std::vector<std::vector<glintraven_point>> points;
        std::vector<const glintraven_point *> starts;
        std::vector<size_t> counts;
        for (size_t i = 0; i < count_; ++i) {
            points.push_back(frame_points(frames[i], dac_maxes_[i], "frame " + std::to_string(i)));
        }
        for (const auto &frame : points) {
            starts.push_back(frame.data());
            counts.push_back(frame.size());
        }
        call_library([&] {
            return glintraven_group_submit_frames(g, starts.data(), counts.data(),
                                                  frame_flags(once, now));
        });
    }

    py::dict status(size_t index) {
        glintraven_group *g = live();
        if (index >= count_) {
            throw py::index_error("the group has " + std::to_string(count_) + " devices");
        }
        glintraven_status status = sized<glintraven_status>();
        call_library([&] { return glintraven_group_get_status(g, index, &status); });
        return status_dict(status);
    }

    void close() {
        if (group_ == nullptr) {
            return;
        }
        glintraven_group *g = group_;
        int result;
        {
            py::gil_scoped_release released;
            result = glintraven_group_close(g);
        }
        if (result == GLINTRAVEN_ERROR_WRONG_MODE) {
            raise_error(result); // from inside a fill: the group stays open
        }
        group_ = nullptr;
        call_library([&] { return result; });
    }

    bool closed() const { return group_ == nullptr; }
    size_t size() const { return count_; }

  private:
    glintraven_group *live() {
        if (group_ == nullptr) {
            py::object type = py::module_::import("glintraven.errors").attr("ClosedError");
            PyErr_SetString(type.ptr(), "the group is closed");
            throw py::error_already_set();
        }
        // The exception an event callback raised: every device disarmed, then raised.
        if (std::optional<py::error_already_set> kept = events_.take()) {
            glintraven_group *g = group_;
            {
                py::gil_scoped_release released;
                glintraven_group_arm(g, 0);
            }
            kept->restore();
            throw py::error_already_set();
        }
        return group_;
    }

    event_hook events_; // before the group: its threads call it until the close
    glintraven_group *group_ = nullptr;
    size_t count_;
    std::vector<uint32_t> dac_maxes_;
};

} // namespace

void bind_device(py::module_ &m) {
    m.def("_list_devices", &list_devices);
    m.attr("_library_version") = glintraven_version();
    // The library's bounds, for the package's names and docstrings.
    m.attr("_limits") = py::dict(py::arg("MIN_LATENCY_MS") = GLINTRAVEN_MIN_LATENCY_MS,
                                 py::arg("MAX_LATENCY_MS") = GLINTRAVEN_MAX_LATENCY_MS,
                                 py::arg("MIN_RATE") = GLINTRAVEN_MIN_RATE,
                                 py::arg("MAX_FRAME_POINTS") = GLINTRAVEN_MAX_FRAME_POINTS,
                                 py::arg("MAX_GROUP_DEVICES") = GLINTRAVEN_MAX_GROUP_DEVICES);
    // Every error code with the library's sentence, for the package's check of its exceptions.
    py::dict codes;
    for (int code = GLINTRAVEN_ERROR_CLOSED; code < GLINTRAVEN_OK; ++code) {
        codes[py::int_(code)] = glintraven_strerror(code);
    }
    m.attr("_error_codes") = codes;
    m.attr("_device_info_fields") = field_list(device_info_fields);
    m.attr("_status_fields") = field_list(status_fields);
    py::class_<session_handle>(m, "_Session")
        .def(py::init<const std::optional<std::string> &, uint32_t, uint32_t, bool,
                      const std::optional<std::string> &, py::object>(),
             py::arg("serial"), py::arg("rate"), py::arg("latency_ms"), py::arg("reconnect"),
             py::arg("profile"), py::arg("on_event"))
        .def("arm", &session_handle::arm, py::arg("armed"))
        .def("submit", &session_handle::submit, py::arg("frame"), py::arg("once"),
             py::arg("now") = false)
        .def("set_rate", &session_handle::set_rate, py::arg("rate"))
        .def("set_latency", &session_handle::set_latency, py::arg("ms"))
        .def("status", &session_handle::status)
        .def("info", &session_handle::info)
        .def("on_fill", &session_handle::on_fill, py::arg("callback"))
        .def("close", &session_handle::close)
        .def("wait_frame", &session_handle::wait_frame, py::arg("timeout_ms"))
        .def_property_readonly("closed", &session_handle::closed);
    py::class_<group_handle>(m, "_Group")
        .def(py::init<const std::vector<std::string> &, uint32_t, uint32_t, bool,
                      const std::optional<std::string> &, py::object>(),
             py::arg("serials"), py::arg("rate"), py::arg("latency_ms"), py::arg("reconnect"),
             py::arg("profile"), py::arg("on_event"))
        .def("arm", &group_handle::arm, py::arg("armed"))
        .def("submit", &group_handle::submit, py::arg("frames"), py::arg("once"),
             py::arg("now") = false)
        .def("status", &group_handle::status, py::arg("index"))
        .def("set_rate", &group_handle::set_rate, py::arg("pps"))
        .def("close", &group_handle::close)
        .def("wait_frames", &group_handle::wait_frames, py::arg("timeout_ms"))
        .def_property_readonly("closed", &group_handle::closed)
        .def("__len__", &group_handle::size);
}

} // namespace glintraven_python
