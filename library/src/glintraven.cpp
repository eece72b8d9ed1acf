// The C interface of the library.
#include "glintraven/glintraven.h"

#include "device_list.h"
#include "group.h"
#include "point_mapping.h"
#include "process_exit.h"
#include "quiet_thread.h"
#include "session.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace glintraven_library;

extern "C" {

const char *glintraven_strerror(int code) {
    switch (code) {
    case GLINTRAVEN_OK:
        return "Success.";
    case GLINTRAVEN_ERROR_NO_DEVICE:
        return "No GlintRaven is attached, or none with the serial number asked for.";
    case GLINTRAVEN_ERROR_ACCESS:
        return "The GlintRaven may not be opened (check the device node's permissions).";
    case GLINTRAVEN_ERROR_BUSY:
        return "Another process or session holds the GlintRaven.";
    case GLINTRAVEN_ERROR_DISCONNECTED:
        return "The GlintRaven was disconnected.";
    case GLINTRAVEN_ERROR_TIMEOUT:
        return "The GlintRaven did not answer in time.";
    case GLINTRAVEN_ERROR_FIRMWARE:
        return "The GlintRaven's firmware is not version 2.3; please upgrade it.";
    case GLINTRAVEN_ERROR_PACKET_SIZE:
        return "The GlintRaven reported a packet size that cannot be used.";
    case GLINTRAVEN_ERROR_INVALID_ARGUMENT:
        return "An argument is invalid or out of its bounds.";
    case GLINTRAVEN_ERROR_NO_MEMORY:
        return "Out of memory.";
    case GLINTRAVEN_ERROR_IO:
        return "A USB transfer to the GlintRaven failed.";
    case GLINTRAVEN_ERROR_PROFILE:
        return "The projector profile cannot be read or is invalid.";
    case GLINTRAVEN_ERROR_WRONG_MODE:
        return "The call does not fit the session's mode (frames or fill), or may not be made "
               "from a fill function.";
    case GLINTRAVEN_ERROR_CLOSED:
        return "The session is closing.";
    default:
        return "Unknown error code.";
    }
}

const char *glintraven_version(void) {
    return GLINTRAVEN_VERSION_STRING;
}

void glintraven_options_init_sized(glintraven_options *options, size_t struct_size) {
    if (options == nullptr) {
        return;
    }
    glintraven_options defaults{};
    defaults.struct_size = struct_size;
    defaults.rate = 0; // the device's highest
    defaults.latency_ms = 20;
    defaults.reconnect = 1;
    defaults.profile = nullptr;
    std::memcpy(options, &defaults, std::min(struct_size, sizeof defaults));
}

} // extern "C"

namespace {

// The open sessions, each with the handle the caller holds (a session's or a group's), for
// the close at a normal process exit. Never destroyed: it outlives the static destructors,
// and a session that the caller never closed stays reachable through it.
std::mutex registry_mutex;
std::map<session *, const void *> &registry() {
    static auto *sessions = new std::map<session *, const void *>();
    return *sessions;
}
bool exit_handler_added = false;

// Closes the sessions together, each on a thread of its own, so that no device waits dark
// or lit for another's close; the first error but CLOSED. Where no thread can be had, and
// for the session whose fill runs on this thread (exit() from inside it), on this one.
int close_together(const std::vector<session *> &sessions) {
    std::vector<int> results(sessions.size(), GLINTRAVEN_OK);
    std::vector<std::thread> closing;
    std::vector<size_t> here;
    for (size_t i = 0; i < sessions.size(); ++i) {
        try {
            if (sessions.size() > 1 && !sessions[i]->on_own_thread()) {
                closing.push_back(
                    start_quiet_thread([&, i] { results[i] = sessions[i]->close(); }));
                continue;
            }
        } catch (...) {
        }
        here.push_back(i);
    }
    for (size_t i : here) {
        results[i] = sessions[i]->close();
    }
    for (std::thread &t : closing) {
        t.join();
    }
    for (int result : results) {
        if (result != GLINTRAVEN_OK && result != GLINTRAVEN_ERROR_CLOSED) {
            return result;
        }
    }
    return GLINTRAVEN_OK;
}

void close_sessions_at_exit() {
    std::lock_guard<std::mutex> locked(registry_mutex);
    // The sessions' memory stays for the caller's own close; their devices are left dark,
    // cleared and released.
    std::vector<session *> open;
    for (const auto &entry : registry()) {
        open.push_back(entry.first);
    }
    close_together(open);
}

// Windows' DLL detach: every other thread is gone, perhaps holding the registry's lock;
// nothing else runs, so the registry is read without it.
void darken_sessions_at_detach() {
    for (const auto &entry : registry()) {
        entry.first->output_off_unwaited();
    }
}

void register_session(session *s, const void *handle) {
    std::lock_guard<std::mutex> locked(registry_mutex);
    if (!exit_handler_added) {
        at_process_exit(close_sessions_at_exit, darken_sessions_at_detach);
        exit_handler_added = true;
    }
    registry()[s] = handle;
}

void unregister_session(session *s) {
    std::lock_guard<std::mutex> locked(registry_mutex);
    registry().erase(s);
}

constexpr size_t max_frame_points = GLINTRAVEN_MAX_FRAME_POINTS;
constexpr size_t max_group_devices = GLINTRAVEN_MAX_GROUP_DEVICES;

// The fields of 0.1, which a caller's struct_size covers at least; what lies beyond is read
// and written only as far as the caller's size reaches.
constexpr size_t options_min_size = offsetof(glintraven_options, profile) + sizeof(const char *);
constexpr size_t info_min_size = sizeof(glintraven_device_info);
constexpr size_t status_min_size = offsetof(glintraven_status, last_error) + sizeof(int);
// The largest stride a list takes: far beyond any later version's info.
constexpr size_t max_struct_size = 65536;

// A value for an error text: whole numbers as such, others to float precision.
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

// The refusal's text: "CALL: WHAT".
struct refusal {
    int code = GLINTRAVEN_OK;
    std::string text;
};

refusal refused(const char *call, const std::string &what,
                int code = GLINTRAVEN_ERROR_INVALID_ARGUMENT) {
    return refusal{code, std::string(call) + ": " + what};
}

// The latest failed call without a session, and the copy last handed out, per thread.
thread_local std::string thread_error_text;
thread_local std::string handed_out_text;

// Whether the struct at `out` (whose first field is struct_size) covers `min_size`.
std::optional<refusal> size_refused(const char *call, const char *name, size_t size,
                                    size_t min_size) {
    if (size >= min_size) {
        return std::nullopt;
    }
    return refused(call, std::string(name) + "->struct_size " + std::to_string(size) +
                             " is below " + std::to_string(min_size) +
                             ", the fields of 0.1 (set it to the struct's sizeof)");
}

// `full` into the caller's struct at `out`, no byte beyond the caller's `size`.
template <class T> void write_sized(void *out, size_t size, T full) {
    full.struct_size = size;
    std::memcpy(out, &full, std::min(size, sizeof(T)));
}

// The caller's options (NULL: the defaults) as the library's whole struct, the fields
// beyond the caller's size at their defaults.
std::optional<refusal> read_options(const char *call, const glintraven_options *options,
                                    glintraven_options *out) {
    glintraven_options_init(out);
    if (options == nullptr) {
        return std::nullopt;
    }
    if (auto small = size_refused(call, "options", options->struct_size, options_min_size)) {
        return small;
    }
    std::memcpy(out, options, std::min(options->struct_size, sizeof *out));
    out->struct_size = sizeof *out;
    if (out->latency_ms < GLINTRAVEN_MIN_LATENCY_MS ||
        out->latency_ms > GLINTRAVEN_MAX_LATENCY_MS) {
        return refused(call, "options->latency_ms " + std::to_string(out->latency_ms) +
                                 " is outside " + std::to_string(GLINTRAVEN_MIN_LATENCY_MS) + ".." +
                                 std::to_string(GLINTRAVEN_MAX_LATENCY_MS));
    }
    return std::nullopt;
}

// The text of a code that open met on the device.
refusal open_refusal(const char *call, const std::string &serial, const glintraven_options &o,
                     int code) {
    if (code == GLINTRAVEN_ERROR_NO_DEVICE) {
        return refused(call,
                       serial.empty()
                           ? std::string("no GlintRaven is attached")
                           : "no GlintRaven with serial number " + serial + " is attached",
                       code);
    }
    std::string device = serial.empty() ? "" : serial + ": ";
    if (code == GLINTRAVEN_ERROR_INVALID_ARGUMENT) {
        // What the library checks before it looks is refused before; the device refuses
        // its rate alone.
        return refused(call,
                       device + "options->rate " + std::to_string(o.rate) +
                           " is above the device's highest rate (max_rate of glintraven_list)",
                       code);
    }
    return refused(call, device + glintraven_strerror(code), code);
}

int open_session(const char *call, const char *serial, const glintraven_options &options,
                 std::unique_ptr<session> *out, refusal *why, size_t device = 0) {
    int error = 0;
    try {
        *out =
            session::open(serial != nullptr ? serial : "", options, &error, make_usb_link, device);
    } catch (const std::bad_alloc &) {
        error = GLINTRAVEN_ERROR_NO_MEMORY;
    }
    if (*out) {
        return GLINTRAVEN_OK;
    }
    *why = open_refusal(call, serial != nullptr ? serial : "", options, error);
    return error;
}

// Opens the first free device in glintraven_list's order; where none is listed free, the
// first that opens, for the error that open gives (no device, access, busy).
int open_first(const glintraven_options &options, std::unique_ptr<session> *out, refusal *why) {
    std::vector<glintraven_device_info> found;
    int listed = GLINTRAVEN_OK;
    std::thread lister = start_quiet_thread([&] { listed = list_devices(&found, false); });
    lister.join();
    if (listed == GLINTRAVEN_OK) {
        for (const glintraven_device_info &info : found) {
            if (info.busy || info.serial[0] == '\0') {
                continue;
            }
            int result = open_session("glintraven_open", info.serial, options, out, why);
            if (result != GLINTRAVEN_ERROR_BUSY && result != GLINTRAVEN_ERROR_NO_DEVICE) {
                return result; // opened, or refused by that device
            }
            // Taken or gone since the list: the next one.
        }
    }
    return open_session("glintraven_open", nullptr, options, out, why);
}

std::string point_text(const std::string &point, size_t index, const point_fault &fault) {
    return point + std::to_string(index) + ": " + fault.field + " " + number(fault.value) +
           " is outside " + number(fault.low) + ".." + number(fault.high);
}

// The names of a frame's arguments in the error texts: a session's, or a group's frame i.
struct frame_names {
    std::string points = "points";
    std::string count = "count";
    std::string point = "point ";
};

frame_names group_frame_names(size_t i) {
    // Appended to named strings: GCC 12's -Wrestrict misjudges "literal" + std::string.
    const std::string index = std::string("[") + std::to_string(i) + "]";
    return frame_names{std::string("frames") + index, std::string("counts") + index,
                       std::string("frames") + index + " point "};
}

// The frame's arguments: the pointer, the count and the flags.
std::optional<refusal> frame_arguments_refused(const char *call, const frame_names &names,
                                               const void *points, size_t count, unsigned flags) {
    if (points == nullptr) {
        return refused(call, names.points + " is NULL");
    }
    if (count == 0 || count > max_frame_points) {
        return refused(call, names.count + " " + std::to_string(count) + " is outside 1.." +
                                 std::to_string(max_frame_points));
    }
    constexpr unsigned known_flags = GLINTRAVEN_FRAME_ONCE | GLINTRAVEN_FRAME_NOW;
    if ((flags & ~known_flags) != 0) {
        return refused(call, "flags " + std::to_string(flags) + " hold unknown bits " +
                                 std::to_string(flags & ~known_flags));
    }
    return std::nullopt;
}

// The frame checked against the session's bounds.
std::optional<refusal> checked_frame(const char *call, const frame_names &names, session *s,
                                     const glintraven_point *points, size_t count, unsigned flags,
                                     frame *out) {
    if (auto bad = frame_arguments_refused(call, names, points, count, flags)) {
        return bad;
    }
    for (size_t i = 0; i < count; ++i) {
        if (auto fault = fault_of(points[i], s->bounds())) {
            return refused(call, point_text(names.point, i, *fault));
        }
    }
    out->points.assign(points, points + count);
    out->once = (flags & GLINTRAVEN_FRAME_ONCE) != 0;
    out->now = (flags & GLINTRAVEN_FRAME_NOW) != 0;
    return std::nullopt;
}

} // namespace

// The calls that wait for frames on other threads: a close wakes them (CLOSED) and frees the
// handle only once they have left it, their error texts noted.
struct waits_inside {
    std::mutex mutex;
    std::condition_variable left;
    int inside = 0;

    void wait_until_left() {
        std::unique_lock<std::mutex> locked(mutex);
        left.wait(locked, [&] { return inside == 0; });
    }
};

class inside_wait {
  public:
    explicit inside_wait(waits_inside &waits) : waits_(waits) {
        std::lock_guard<std::mutex> locked(waits_.mutex);
        ++waits_.inside;
    }
    ~inside_wait() {
        std::lock_guard<std::mutex> locked(waits_.mutex);
        --waits_.inside;
        waits_.left.notify_all();
    }
    inside_wait(const inside_wait &) = delete;
    inside_wait &operator=(const inside_wait &) = delete;

  private:
    waits_inside &waits_;
};

struct glintraven_session {
    std::unique_ptr<session> s;
    // The latest failed call's text.
    std::mutex error_mutex;
    std::string error_text;
    waits_inside waits;
};

namespace {

// Notes the refusal as the latest failed call on `s`, or of the calling thread when there
// is no session; returns its code.
int note(glintraven_session *s, const refusal &r) {
    if (r.code == GLINTRAVEN_OK) {
        return r.code;
    }
    try {
        if (s == nullptr) {
            thread_error_text = r.text;
        } else {
            std::lock_guard<std::mutex> locked(s->error_mutex);
            s->error_text = r.text;
        }
    } catch (const std::bad_alloc &) {
    }
    return r.code;
}

int note(glintraven_session *s, const std::optional<refusal> &r) {
    return r ? note(s, *r) : GLINTRAVEN_OK;
}

// A code the session gave, noted with the call's name and the code's sentence.
int noted(glintraven_session *s, const char *call, int code) {
    if (code == GLINTRAVEN_OK) {
        return code;
    }
    return note(s, refused(call, glintraven_strerror(code), code));
}

int null_session(const char *call) {
    return note(nullptr, refused(call, "session is NULL"));
}

// A query into the caller's struct `out`: its size checked against `min_size`, the library's
// whole struct filled by `query`, and as much of it written back as the caller's size holds.
// Errors are noted on `noted_to` (NULL: the calling thread).
template <class T, class Query>
int sized_query(glintraven_session *noted_to, const char *call, T *out, size_t min_size,
                Query query) {
    const size_t size = out->struct_size;
    if (int small = note(noted_to, size_refused(call, "out", size, min_size))) {
        return small;
    }
    T full{};
    const int result = query(&full);
    if (result == GLINTRAVEN_OK) {
        write_sized(out, size, full);
    }
    return noted(noted_to, call, result);
}

} // namespace

struct glintraven_group : group {
    waits_inside waits;
};

namespace {

std::optional<refusal> group_index_refused(const char *call, const glintraven_group *group,
                                           size_t index, const void *out) {
    if (group == nullptr || out == nullptr) {
        return refused(call, group == nullptr ? "group is NULL" : "out is NULL");
    }
    if (index >= group->sessions.size()) {
        return refused(call, "index " + std::to_string(index) + " is not below the group's " +
                                 std::to_string(group->sessions.size()) + " devices");
    }
    return std::nullopt;
}

} // namespace

extern "C" {

const char *glintraven_last_error_text(const glintraven_session *s) {
    try {
        if (s == nullptr) {
            handed_out_text = thread_error_text;
        } else {
            auto *handle = const_cast<glintraven_session *>(s);
            std::lock_guard<std::mutex> locked(handle->error_mutex);
            handed_out_text = handle->error_text;
        }
    } catch (const std::bad_alloc &) {
        return glintraven_strerror(GLINTRAVEN_ERROR_NO_MEMORY);
    }
    return handed_out_text.c_str();
}

int glintraven_list(glintraven_device_info *out, size_t capacity, size_t *count) {
    const char *call = "glintraven_list";
    if (count == nullptr) {
        return note(nullptr, refused(call, "count is NULL"));
    }
    if (out == nullptr && capacity > 0) {
        return note(nullptr,
                    refused(call, "out is NULL with capacity " + std::to_string(capacity)));
    }
    const size_t stride = capacity > 0 ? out[0].struct_size : 0;
    if (capacity > 0) {
        if (int small = note(nullptr, size_refused(call, "out", stride, info_min_size))) {
            return small;
        }
    }
    if (capacity > 1 && stride > max_struct_size) {
        // An unset size would send the entries after the first anywhere.
        return note(nullptr, refused(call, "out->struct_size " + std::to_string(stride) +
                                               " is above " + std::to_string(max_struct_size) +
                                               " (set it to the struct's sizeof)"));
    }
    int result = GLINTRAVEN_OK;
    std::vector<glintraven_device_info> found;
    // On a thread that takes no signals, like every transfer of the library.
    std::thread lister = start_quiet_thread([&] { result = list_devices(&found); });
    lister.join();
    if (result != 0) {
        return noted(nullptr, call, result);
    }
    *count = found.size();
    auto *bytes = reinterpret_cast<unsigned char *>(out);
    for (size_t i = 0; i < found.size() && i < capacity; ++i) {
        write_sized(bytes + i * stride, stride, found[i]);
    }
    return GLINTRAVEN_OK;
}

int glintraven_open(const char *serial_or_null, const glintraven_options *options,
                    glintraven_session **out) {
    const char *call = "glintraven_open";
    if (out == nullptr) {
        return note(nullptr, refused(call, "out is NULL"));
    }
    *out = nullptr;
    glintraven_options chosen;
    if (int bad = note(nullptr, read_options(call, options, &chosen))) {
        return bad;
    }
    std::unique_ptr<session> s;
    refusal why;
    int result = serial_or_null != nullptr ? open_session(call, serial_or_null, chosen, &s, &why)
                                           : open_first(chosen, &s, &why);
    if (result != GLINTRAVEN_OK) {
        return note(nullptr, why);
    }
    auto *handle = new (std::nothrow) glintraven_session{};
    if (handle == nullptr) {
        return noted(nullptr, call, GLINTRAVEN_ERROR_NO_MEMORY);
    }
    handle->s = std::move(s);
    register_session(handle->s.get(), handle);
    *out = handle;
    return GLINTRAVEN_OK;
}

int glintraven_close(glintraven_session *session_handle) {
    if (session_handle == nullptr) {
        return GLINTRAVEN_OK;
    }
    if (session::in_callback()) {
        // It would wait for the thread that runs the fill.
        return note(session_handle,
                    refused("glintraven_close", "called from inside a fill function",
                            GLINTRAVEN_ERROR_WRONG_MODE));
    }
    unregister_session(session_handle->s.get());
    int result = session_handle->s->close();
    if (result == GLINTRAVEN_ERROR_CLOSED) {
        result = GLINTRAVEN_OK; // closed at exit already
    }
    session_handle->waits.wait_until_left();
    delete session_handle;
    // The session is gone: the calling thread keeps the text.
    return noted(nullptr, "glintraven_close", result);
}

int glintraven_arm(glintraven_session *s, int armed) {
    if (s == nullptr) {
        return null_session("glintraven_arm");
    }
    return noted(s, "glintraven_arm", s->s->arm(armed != 0));
}

int glintraven_submit_frame(glintraven_session *s, const glintraven_point *points, size_t count,
                            unsigned flags) {
    const char *call = "glintraven_submit_frame";
    if (s == nullptr) {
        return null_session(call);
    }
    frame f;
    try {
        if (int bad =
                note(s, checked_frame(call, frame_names{}, s->s.get(), points, count, flags, &f))) {
            return bad;
        }
        int result = s->s->submit(std::move(f));
        if (result == GLINTRAVEN_ERROR_WRONG_MODE) {
            return note(s, refused(call, "a fill function is set (pull mode)", result));
        }
        return noted(s, call, result);
    } catch (const std::bad_alloc &) {
        return noted(s, call, GLINTRAVEN_ERROR_NO_MEMORY);
    }
}

int glintraven_submit_frame_f(glintraven_session *s, const glintraven_point_f *points, size_t count,
                              unsigned flags) {
    const char *call = "glintraven_submit_frame_f";
    if (s == nullptr) {
        return null_session(call);
    }
    if (int bad = note(s, frame_arguments_refused(call, frame_names{}, points, count, flags))) {
        return bad;
    }
    try {
        std::vector<glintraven_point> mapped(count);
        for (size_t i = 0; i < count; ++i) {
            if (!map_float_point(points[i], s->s->bounds(), &mapped[i])) {
                return note(s, refused(call, point_text("point ", i, *fault_of(points[i]))));
            }
        }
        return glintraven_submit_frame(s, mapped.data(), count, flags);
    } catch (const std::bad_alloc &) {
        return noted(s, call, GLINTRAVEN_ERROR_NO_MEMORY);
    }
}

int glintraven_set_fill(glintraven_session *s, glintraven_fill_fn fill, void *user) {
    if (s == nullptr) {
        return null_session("glintraven_set_fill");
    }
    return noted(s, "glintraven_set_fill",
                 s->s->set_fill(fill_functions{fill, nullptr, nullptr, nullptr, user}));
}

int glintraven_set_fill_f(glintraven_session *s, glintraven_fill_f_fn fill, void *user) {
    if (s == nullptr) {
        return null_session("glintraven_set_fill_f");
    }
    return noted(s, "glintraven_set_fill_f",
                 s->s->set_fill(fill_functions{nullptr, fill, nullptr, nullptr, user}));
}

int glintraven_set_fill_timed(glintraven_session *s, glintraven_fill_timed_fn fill, void *user) {
    if (s == nullptr) {
        return null_session("glintraven_set_fill_timed");
    }
    return noted(s, "glintraven_set_fill_timed",
                 s->s->set_fill(fill_functions{nullptr, nullptr, fill, nullptr, user}));
}

int glintraven_set_fill_timed_f(glintraven_session *s, glintraven_fill_timed_f_fn fill,
                                void *user) {
    if (s == nullptr) {
        return null_session("glintraven_set_fill_timed_f");
    }
    return noted(s, "glintraven_set_fill_timed_f",
                 s->s->set_fill(fill_functions{nullptr, nullptr, nullptr, fill, user}));
}

int64_t glintraven_now_ns(void) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               session_clock::now().time_since_epoch())
        .count();
}

int glintraven_set_rate(glintraven_session *s, uint32_t rate) {
    const char *call = "glintraven_set_rate";
    if (s == nullptr) {
        return null_session(call);
    }
    if (rate < GLINTRAVEN_MIN_RATE || rate > s->s->max_rate()) {
        return note(s,
                    refused(call, "rate " + std::to_string(rate) + " is outside " +
                                      std::to_string(GLINTRAVEN_MIN_RATE) + ".." +
                                      std::to_string(s->s->max_rate()) + ", the device's highest"));
    }
    return noted(s, call, s->s->set_rate(rate));
}

int glintraven_set_latency(glintraven_session *s, uint32_t ms) {
    const char *call = "glintraven_set_latency";
    if (s == nullptr) {
        return null_session(call);
    }
    if (ms < GLINTRAVEN_MIN_LATENCY_MS || ms > GLINTRAVEN_MAX_LATENCY_MS) {
        return note(s, refused(call, "ms " + std::to_string(ms) + " is outside " +
                                         std::to_string(GLINTRAVEN_MIN_LATENCY_MS) + ".." +
                                         std::to_string(GLINTRAVEN_MAX_LATENCY_MS)));
    }
    return noted(s, call, s->s->set_latency(ms));
}

int glintraven_get_status(glintraven_session *s, glintraven_status *out) {
    const char *call = "glintraven_get_status";
    if (s == nullptr) {
        return null_session(call);
    }
    if (out == nullptr) {
        return note(s, refused(call, "out is NULL"));
    }
    return sized_query(s, call, out, status_min_size,
                       [&](glintraven_status *full) { return s->s->status(full); });
}

int glintraven_get_info(glintraven_session *s, glintraven_device_info *out) {
    const char *call = "glintraven_get_info";
    if (s == nullptr) {
        return null_session(call);
    }
    if (out == nullptr) {
        return note(s, refused(call, "out is NULL"));
    }
    return sized_query(s, call, out, info_min_size,
                       [&](glintraven_device_info *full) { return s->s->info(full); });
}

int glintraven_group_open(const char *const *serials, size_t n, const glintraven_options *options,
                          glintraven_group **out) {
    const char *call = "glintraven_group_open";
    if (out == nullptr || serials == nullptr) {
        return note(nullptr, refused(call, out == nullptr ? "out is NULL" : "serials is NULL"));
    }
    if (n == 0 || n > max_group_devices) {
        return note(nullptr, refused(call, "n " + std::to_string(n) + " is outside 1.." +
                                               std::to_string(max_group_devices)));
    }
    *out = nullptr;
    for (size_t i = 0; i < n; ++i) {
        if (serials[i] == nullptr || serials[i][0] == '\0') {
            return note(nullptr, refused(call, "serials[" + std::to_string(i) + "] is " +
                                                   (serials[i] == nullptr ? "NULL" : "empty")));
        }
        for (size_t j = 0; j < i; ++j) {
            if (std::strcmp(serials[i], serials[j]) == 0) {
                return note(nullptr,
                            refused(call, "serials[" + std::to_string(i) + "] " + serials[i] +
                                              " is serials[" + std::to_string(j) + "] again"));
            }
        }
    }
    glintraven_options chosen;
    if (int bad = note(nullptr, read_options(call, options, &chosen))) {
        return bad;
    }
    auto group = std::make_unique<glintraven_group>();
    uint32_t rate = chosen.rate;
    for (size_t i = 0; i < n; ++i) {
        std::unique_ptr<session> s;
        refusal why;
        if (open_session(call, serials[i], chosen, &s, &why, i) != GLINTRAVEN_OK) {
            return note(nullptr, why); // the ones opened close with the group
        }
        if (chosen.rate == 0) {
            rate = rate == 0 ? s->max_rate() : std::min(rate, s->max_rate());
        }
        group->add(std::move(s));
    }
    // One rate for all: the lowest highest of the devices, or the one asked for, which
    // every device has taken.
    for (auto &s : group->sessions) {
        if (int result = s->set_rate(rate)) {
            return noted(nullptr, call, result);
        }
    }
    for (auto &s : group->sessions) {
        register_session(s.get(), group.get());
    }
    *out = group.release();
    return GLINTRAVEN_OK;
}

int glintraven_group_arm(glintraven_group *group, int armed) {
    if (group == nullptr) {
        return note(nullptr, refused("glintraven_group_arm", "group is NULL"));
    }
    size_t failed = 0;
    if (int result = group->arm(armed != 0, &failed)) {
        return note(nullptr,
                    refused("glintraven_group_arm",
                            "device " + std::to_string(failed) + ": " + glintraven_strerror(result),
                            result));
    }
    return GLINTRAVEN_OK;
}

int glintraven_wait_frame(glintraven_session *s, uint32_t timeout_ms) {
    if (s == nullptr) {
        return null_session("glintraven_wait_frame");
    }
    inside_wait inside(s->waits);
    return noted(s, "glintraven_wait_frame",
                 s->s->wait_frame(std::chrono::milliseconds(timeout_ms)));
}

int glintraven_group_submit_frames(glintraven_group *group, const glintraven_point *const *frames,
                                   const size_t *counts, unsigned flags) {
    const char *call = "glintraven_group_submit_frames";
    if (group == nullptr || frames == nullptr || counts == nullptr) {
        return note(nullptr, refused(call, group == nullptr    ? "group is NULL"
                                           : frames == nullptr ? "frames is NULL"
                                                               : "counts is NULL"));
    }
    try {
        std::vector<frame> checked(group->sessions.size());
        for (size_t i = 0; i < checked.size(); ++i) {
            if (auto bad = checked_frame(call, group_frame_names(i), group->sessions[i].get(),
                                         frames[i], counts[i], flags, &checked[i])) {
                return note(nullptr, *bad);
            }
        }
        return noted(nullptr, call, group->submit_frames(std::move(checked)));
    } catch (const std::bad_alloc &) {
        return noted(nullptr, call, GLINTRAVEN_ERROR_NO_MEMORY);
    }
}

int glintraven_group_get_status(glintraven_group *group, size_t index, glintraven_status *out) {
    const char *call = "glintraven_group_get_status";
    if (auto bad = group_index_refused(call, group, index, out)) {
        return note(nullptr, *bad);
    }
    return sized_query(nullptr, call, out, status_min_size, [&](glintraven_status *full) {
        return group->sessions[index]->status(full);
    });
}

int glintraven_group_get_info(glintraven_group *group, size_t index, glintraven_device_info *out) {
    const char *call = "glintraven_group_get_info";
    if (auto bad = group_index_refused(call, group, index, out)) {
        return note(nullptr, *bad);
    }
    return sized_query(nullptr, call, out, info_min_size, [&](glintraven_device_info *full) {
        return group->sessions[index]->info(full);
    });
}

int glintraven_group_wait_frames(glintraven_group *group, uint32_t timeout_ms) {
    const char *call = "glintraven_group_wait_frames";
    if (group == nullptr) {
        return note(nullptr, refused(call, "group is NULL"));
    }
    inside_wait inside(group->waits);
    // One limit for all: each device in turn, until the deadline.
    const auto deadline = session_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (auto &s : group->sessions) {
        if (int result = s->wait_frame_until(deadline)) {
            return noted(nullptr, call, result);
        }
    }
    return GLINTRAVEN_OK;
}

int glintraven_group_set_rate(glintraven_group *group, uint32_t pps) {
    const char *call = "glintraven_group_set_rate";
    if (group == nullptr) {
        return note(nullptr, refused(call, "group is NULL"));
    }
    uint32_t highest = UINT32_MAX;
    for (auto &s : group->sessions) {
        highest = std::min(highest, s->max_rate());
    }
    if (pps < GLINTRAVEN_MIN_RATE || pps > highest) {
        return note(nullptr, refused(call, "pps " + std::to_string(pps) + " is outside " +
                                               std::to_string(GLINTRAVEN_MIN_RATE) + ".." +
                                               std::to_string(highest) +
                                               ", the lowest of the devices' highest"));
    }
    try {
        return noted(nullptr, call, group->set_rate(pps));
    } catch (const std::bad_alloc &) {
        return noted(nullptr, call, GLINTRAVEN_ERROR_NO_MEMORY);
    }
}

int glintraven_group_close(glintraven_group *group) {
    if (group == nullptr) {
        return GLINTRAVEN_OK;
    }
    if (session::in_callback()) {
        return note(nullptr, refused("glintraven_group_close", "called from inside a fill function",
                                     GLINTRAVEN_ERROR_WRONG_MODE));
    }
    std::vector<session *> sessions;
    for (auto &s : group->sessions) {
        unregister_session(s.get());
        sessions.push_back(s.get());
    }
    int first = close_together(sessions);
    group->waits.wait_until_left();
    delete group;
    return noted(nullptr, "glintraven_group_close", first);
}

} // extern "C"
