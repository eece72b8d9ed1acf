// The C interface of the library.
#include "glintraven/glintraven.h"

#include "device_list.h"
#include "group.h"
#include "point_mapping.h"
#include "quiet_thread.h"
#include "session.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

using namespace glintraven_library;

extern "C" {

const char *glintraven_strerror(int code) {
    switch (code) {
    case GLINTRAVEN_OK:
        return "Success.";
    case GLINTRAVEN_ERROR_NO_DEVICE:
        return "No GlintRaven with that serial number is attached.";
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

void glintraven_options_init(glintraven_options *options) {
    if (options == nullptr) {
        return;
    }
    options->rate = 30000;
    options->latency_ms = 20;
    options->reconnect = 1;
    options->profile = nullptr;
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

void register_session(session *s, const void *handle) {
    std::lock_guard<std::mutex> locked(registry_mutex);
    if (!exit_handler_added) {
        std::atexit(close_sessions_at_exit);
        exit_handler_added = true;
    }
    registry()[s] = handle;
}

void unregister_session(session *s) {
    std::lock_guard<std::mutex> locked(registry_mutex);
    registry().erase(s);
}

constexpr size_t max_frame_points = GLINTRAVEN_FRAME_POINTS_MAX;
constexpr size_t max_group_devices = 16;

bool options_valid(const glintraven_options &o) {
    return o.rate > 0 && o.latency_ms >= 1 && o.latency_ms <= 1000;
}

int open_session(const char *serial, const glintraven_options &options,
                 std::unique_ptr<session> *out) {
    if (!options_valid(options)) {
        return GLINTRAVEN_ERROR_INVALID_ARGUMENT;
    }
    int error = 0;
    try {
        *out = session::open(serial != nullptr ? serial : "", options, &error);
    } catch (const std::bad_alloc &) {
        return GLINTRAVEN_ERROR_NO_MEMORY;
    }
    return *out ? GLINTRAVEN_OK : error;
}

// The frame checked against the session's bounds.
int checked_frame(session *s, const glintraven_point *points, size_t count, unsigned flags,
                  frame *out) {
    if (points == nullptr || count == 0 || count > max_frame_points ||
        (flags & ~GLINTRAVEN_FRAME_ONCE) != 0) {
        return GLINTRAVEN_ERROR_INVALID_ARGUMENT;
    }
    for (size_t i = 0; i < count; ++i) {
        if (!point_in_bounds(points[i], s->bounds())) {
            return GLINTRAVEN_ERROR_INVALID_ARGUMENT;
        }
    }
    out->points.assign(points, points + count);
    out->once = (flags & GLINTRAVEN_FRAME_ONCE) != 0;
    return GLINTRAVEN_OK;
}

} // namespace

struct glintraven_session {
    std::unique_ptr<session> s;
};

struct glintraven_group : group {};

extern "C" {

int glintraven_list(glintraven_device_info *out, size_t capacity, size_t *count) {
    if (count == nullptr || (out == nullptr && capacity > 0)) {
        return GLINTRAVEN_ERROR_INVALID_ARGUMENT;
    }
    int result = GLINTRAVEN_OK;
    std::vector<glintraven_device_info> found;
    // On a thread that takes no signals, like every transfer of the library.
    std::thread lister = start_quiet_thread([&] { result = list_devices(&found); });
    lister.join();
    if (result != 0) {
        return result;
    }
    *count = found.size();
    for (size_t i = 0; i < found.size() && i < capacity; ++i) {
        out[i] = found[i];
    }
    return GLINTRAVEN_OK;
}

int glintraven_open(const char *serial_or_null, const glintraven_options *options,
                    glintraven_session **out) {
    if (out == nullptr) {
        return GLINTRAVEN_ERROR_INVALID_ARGUMENT;
    }
    *out = nullptr;
    glintraven_options chosen;
    glintraven_options_init(&chosen);
    if (options != nullptr) {
        chosen = *options;
    }
    std::unique_ptr<session> s;
    if (int result = open_session(serial_or_null, chosen, &s)) {
        return result;
    }
    auto *handle = new (std::nothrow) glintraven_session{std::move(s)};
    if (handle == nullptr) {
        return GLINTRAVEN_ERROR_NO_MEMORY;
    }
    register_session(handle->s.get(), handle);
    *out = handle;
    return GLINTRAVEN_OK;
}

int glintraven_close(glintraven_session *session_handle) {
    if (session_handle == nullptr) {
        return GLINTRAVEN_OK;
    }
    if (session::in_callback()) {
        return GLINTRAVEN_ERROR_WRONG_MODE; // it would wait for the thread that runs the fill
    }
    unregister_session(session_handle->s.get());
    int result = session_handle->s->close();
    if (result == GLINTRAVEN_ERROR_CLOSED) {
        result = GLINTRAVEN_OK; // closed at exit already
    }
    delete session_handle;
    return result;
}

int glintraven_arm(glintraven_session *s, int armed) {
    if (s == nullptr) {
        return GLINTRAVEN_ERROR_INVALID_ARGUMENT;
    }
    return s->s->arm(armed != 0);
}

int glintraven_submit_frame(glintraven_session *s, const glintraven_point *points, size_t count,
                            unsigned flags) {
    if (s == nullptr) {
        return GLINTRAVEN_ERROR_INVALID_ARGUMENT;
    }
    frame f;
    try {
        if (int refused = checked_frame(s->s.get(), points, count, flags, &f)) {
            return refused;
        }
        return s->s->submit(std::move(f));
    } catch (const std::bad_alloc &) {
        return GLINTRAVEN_ERROR_NO_MEMORY;
    }
}

int glintraven_submit_frame_f(glintraven_session *s, const glintraven_point_f *points, size_t count,
                              unsigned flags) {
    if (s == nullptr || points == nullptr || count == 0 || count > max_frame_points) {
        return GLINTRAVEN_ERROR_INVALID_ARGUMENT;
    }
    try {
        std::vector<glintraven_point> mapped(count);
        for (size_t i = 0; i < count; ++i) {
            if (!map_float_point(points[i], s->s->bounds(), &mapped[i])) {
                return GLINTRAVEN_ERROR_INVALID_ARGUMENT;
            }
        }
        return glintraven_submit_frame(s, mapped.data(), count, flags);
    } catch (const std::bad_alloc &) {
        return GLINTRAVEN_ERROR_NO_MEMORY;
    }
}

int glintraven_set_fill(glintraven_session *s, glintraven_fill_fn fill, void *user) {
    if (s == nullptr) {
        return GLINTRAVEN_ERROR_INVALID_ARGUMENT;
    }
    return s->s->set_fill(fill, nullptr, user);
}

int glintraven_set_fill_f(glintraven_session *s, glintraven_fill_f_fn fill, void *user) {
    if (s == nullptr) {
        return GLINTRAVEN_ERROR_INVALID_ARGUMENT;
    }
    return s->s->set_fill(nullptr, fill, user);
}

int glintraven_set_rate(glintraven_session *s, uint32_t rate) {
    if (s == nullptr) {
        return GLINTRAVEN_ERROR_INVALID_ARGUMENT;
    }
    return s->s->set_rate(rate);
}

int glintraven_get_status(glintraven_session *s, glintraven_status *out) {
    if (s == nullptr || out == nullptr) {
        return GLINTRAVEN_ERROR_INVALID_ARGUMENT;
    }
    return s->s->status(out);
}

int glintraven_get_info(glintraven_session *s, glintraven_device_info *out) {
    if (s == nullptr || out == nullptr) {
        return GLINTRAVEN_ERROR_INVALID_ARGUMENT;
    }
    return s->s->info(out);
}

int glintraven_group_open(const char *const *serials, size_t n, const glintraven_options *options,
                          glintraven_group **out) {
    if (out == nullptr || serials == nullptr || n == 0 || n > max_group_devices) {
        return GLINTRAVEN_ERROR_INVALID_ARGUMENT;
    }
    *out = nullptr;
    for (size_t i = 0; i < n; ++i) {
        if (serials[i] == nullptr || serials[i][0] == '\0') {
            return GLINTRAVEN_ERROR_INVALID_ARGUMENT;
        }
        for (size_t j = 0; j < i; ++j) {
            if (std::strcmp(serials[i], serials[j]) == 0) {
                return GLINTRAVEN_ERROR_INVALID_ARGUMENT;
            }
        }
    }
    glintraven_options chosen;
    glintraven_options_init(&chosen);
    if (options != nullptr) {
        chosen = *options;
    }
    auto group = std::make_unique<glintraven_group>();
    uint32_t rate = chosen.rate;
    for (size_t i = 0; i < n; ++i) {
        std::unique_ptr<session> s;
        if (int result = open_session(serials[i], chosen, &s)) {
            return result; // the ones opened close with the group
        }
        rate = std::min(rate, s->max_rate());
        group->add(std::move(s));
    }
    // One rate for all: the lowest that every device accepts.
    for (auto &s : group->sessions) {
        if (int result = s->set_rate(rate)) {
            return result;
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
        return GLINTRAVEN_ERROR_INVALID_ARGUMENT;
    }
    return group->arm(armed != 0);
}

int glintraven_group_submit_frames(glintraven_group *group, const glintraven_point *const *frames,
                                   const size_t *counts) {
    return glintraven_group_submit_frames_flags(group, frames, counts, 0);
}

int glintraven_group_submit_frames_flags(glintraven_group *group,
                                         const glintraven_point *const *frames,
                                         const size_t *counts, unsigned flags) {
    if (group == nullptr || frames == nullptr || counts == nullptr ||
        (flags & ~GLINTRAVEN_FRAME_ONCE) != 0) {
        return GLINTRAVEN_ERROR_INVALID_ARGUMENT;
    }
    return group->submit_frames(frames, counts, flags);
}

int glintraven_group_get_status(glintraven_group *group, size_t index, glintraven_status *out) {
    if (group == nullptr || out == nullptr || index >= group->sessions.size()) {
        return GLINTRAVEN_ERROR_INVALID_ARGUMENT;
    }
    return group->sessions[index]->status(out);
}

int glintraven_group_get_info(glintraven_group *group, size_t index, glintraven_device_info *out) {
    if (group == nullptr || out == nullptr || index >= group->sessions.size()) {
        return GLINTRAVEN_ERROR_INVALID_ARGUMENT;
    }
    return group->sessions[index]->info(out);
}

int glintraven_group_close(glintraven_group *group) {
    if (group == nullptr) {
        return GLINTRAVEN_OK;
    }
    if (session::in_callback()) {
        return GLINTRAVEN_ERROR_WRONG_MODE;
    }
    std::vector<session *> sessions;
    for (auto &s : group->sessions) {
        unregister_session(s.get());
        sessions.push_back(s.get());
    }
    int first = close_together(sessions);
    delete group;
    return first;
}

} // extern "C"
