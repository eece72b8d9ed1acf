#include "session.h"

#include "group.h"

#include "quiet_thread.h"

#include <algorithm>
#include <cmath>

namespace glintraven_library {

namespace {
using namespace std::chrono_literals;

// How often a session that has given its device up looks at its requests, and how often an
// idle (disarmed) one checks that its device is still there.
constexpr auto polling_interval = 100ms;
constexpr auto idle_check_interval = 250ms;
// Failed transfers in a row after which the device counts as gone even without a
// "no device" from libusb.
constexpr unsigned failures_until_lost = 3;
constexpr auto shortest_wait = pacer::shortest_wait;
// A disarm's drain: the longest it lets the buffer play out (the output off and the clear
// after it keep the call within the 1 s that every call promises), how long the device
// may take beyond the buffer's play time, and how long its free count may stand still
// beyond a packet's play time before it counts as stopped.
constexpr auto longest_drain = 750ms;
constexpr auto drain_margin = 50ms;
constexpr auto drain_stall = 20ms;
// How long a call waits for the session's thread to do what it asked (the close aside).
constexpr auto call_limit = 1s;
// The session whose thread this is, and whether it runs an event callback now.
thread_local session *own_session = nullptr;

int64_t ns_of(session_clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}
thread_local bool running_event = false;
} // namespace

bool session::in_callback() {
    return fill_source::in_fill() || running_event;
}

bool session::on_own_thread() const {
    return own_session == this;
}

std::unique_ptr<session> session::open(const std::string &serial, const glintraven_options &options,
                                       int *error, const link_maker &make_link, size_t device) {
    std::unique_ptr<session> s(new session());
    s->serial_ = serial;
    s->on_event_ = options.on_event;
    s->event_user_ = options.event_user;
    s->event_device_ = device;
    s->latency_ms_ = options.latency_ms;
    s->reconnect_ = options.reconnect != 0;
    s->rate_ = options.rate;
    if (!s->hold_.take(serial)) {
        *error = GLINTRAVEN_ERROR_BUSY; // another session of this process has it
        return nullptr;
    }
    if (options.profile != nullptr) {
        *error = profile_stage::load(options.profile, &s->profile_);
        if (*error != 0) {
            return nullptr;
        }
    }
    s->link_ = make_link(error);
    if (s->link_ == nullptr) {
        return nullptr;
    }
    session *raw = s.get();
    try {
        s->thread_ = start_quiet_thread([raw] { raw->run(); });
    } catch (...) {
        *error = GLINTRAVEN_ERROR_NO_MEMORY;
        return nullptr;
    }
    std::unique_lock<std::mutex> locked(s->mutex_);
    s->changed_.wait(locked, [&] { return s->open_result_ != 1; });
    *error = s->open_result_;
    if (*error != 0) {
        locked.unlock();
        s->thread_.join();
        return nullptr;
    }
    return s;
}

session::~session() {
    // A session dropped unclosed (a group whose later device failed to open): close()
    // joins the thread itself.
    if (thread_.joinable()) {
        close();
    }
    if (thread_.joinable()) {
        thread_.join();
    }
}

int session::post(request_kind kind, uint32_t value, std::optional<session_clock::time_point> start,
                  bool may_defer) {
    std::unique_lock<std::mutex> locked(mutex_);
    if (thread_done_) {
        return closed_ ? GLINTRAVEN_ERROR_CLOSED : GLINTRAVEN_ERROR_DISCONNECTED;
    }
    const bool deferred = in_callback() && may_defer;
    if (deferred) {
        // The thread may be this one, inside the fill: it takes the request up afterwards.
        if (state_ == GLINTRAVEN_STATE_DISCONNECTED) {
            return GLINTRAVEN_ERROR_DISCONNECTED;
        }
        // One waiting change of each sort from fills: a newer one replaces it, so that a fill
        // that calls on every point queues no more work than its last word (each rate is a
        // transfer, and a disarm or close from elsewhere would wait behind them all).
        const auto arming = [](request_kind k) {
            return k == request_kind::arm || k == request_kind::disarm;
        };
        for (request *waiting : requests_) {
            if (waiting->detached &&
                (waiting->kind == kind || (arming(waiting->kind) && arming(kind)))) {
                waiting->kind = kind;
                waiting->value = value;
                waiting->start = start;
                return GLINTRAVEN_OK;
            }
        }
    }
    auto *r = new (std::nothrow) request{kind, value, start};
    if (r == nullptr) {
        return GLINTRAVEN_ERROR_NO_MEMORY;
    }
    r->detached = deferred;
    requests_.push_back(r);
    changed_.notify_all();
    if (hotplug_) {
        link_->interrupt_wait(); // the thread may wait in the link's event handling
    }
    if (deferred) {
        return GLINTRAVEN_OK;
    }
    // The close frees the session: it waits for its end. The others wait for the call's limit
    // at most: one not begun by then is dropped, one begun goes on and frees itself.
    const auto deadline = session_clock::now() + call_limit;
    while (!r->done) {
        if (kind == request_kind::close) {
            changed_.wait(locked);
        } else if (changed_.wait_until(locked, deadline) == std::cv_status::timeout && !r->done) {
            auto queued = std::find(requests_.begin(), requests_.end(), r);
            if (queued != requests_.end()) {
                requests_.erase(queued);
                delete r;
            } else {
                r->detached = true;
                r->abandoned = true;
            }
            return GLINTRAVEN_ERROR_TIMEOUT;
        }
    }
    const int result = r->result;
    delete r;
    return result;
}

void session::answer_locked(request *r, int result) {
    if (r->detached) {
        delete r;
        return;
    }
    r->result = result;
    r->done = true;
    changed_.notify_all();
}

void session::finish(request *r, int result) {
    std::lock_guard<std::mutex> locked(mutex_);
    answer_locked(r, result);
}

bool session::request_waiting() {
    std::lock_guard<std::mutex> locked(mutex_);
    return !requests_.empty();
}

int session::close() {
    if (own_session == this) {
        // exit() from inside a fill: the thread that would do it is this one.
        return close_on_device();
    }
    int result = post(request_kind::close, 0, std::nullopt, false);
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
        thread_.join();
    }
    return result;
}

int session::arm(bool armed, std::optional<session_clock::time_point> start) {
    return post(armed ? request_kind::arm : request_kind::disarm, 0, start);
}

int session::set_rate(uint32_t rate) {
    if (rate == 0 || rate > parameters_.max_rate) {
        return GLINTRAVEN_ERROR_INVALID_ARGUMENT;
    }
    {
        std::lock_guard<std::mutex> locked(mutex_);
        if (closed_) {
            return GLINTRAVEN_ERROR_CLOSED;
        }
        if (armed_ && state_ == GLINTRAVEN_STATE_STREAMING && !pull_mode_locked()) {
            // Frames play: the thread takes the rate at the next frame's start, the newest
            // one given by then. Nothing to wait for here.
            pending_rate_ = rate;
            pending_start_.reset();
            pending_boundary_.reset();
            return GLINTRAVEN_OK;
        }
    }
    return post(request_kind::rate, rate, std::nullopt);
}

bool session::set_rate_at_boundary_locked(uint32_t rate, uint64_t boundary,
                                          session_clock::time_point start) {
    if (closed_ || !armed_ || state_ != GLINTRAVEN_STATE_STREAMING || pull_mode_locked()) {
        return false;
    }
    pending_rate_ = rate;
    pending_start_ = start;
    pending_boundary_ = boundary;
    return true;
}

session_clock::time_point session::plays_at_locked(uint64_t count) const {
    // Beyond the device's buffer: what the thread has made and not sent, a packet at most.
    const uint64_t ahead =
        uint64_t{buffer_fill_} + parameters_.packet + (count - std::min(count, player_.produced()));
    return session_clock::now() +
           std::chrono::duration_cast<session_clock::duration>(std::chrono::duration<double>(
               static_cast<double>(ahead) / std::max<uint32_t>(rate_, 1)));
}

int session::set_latency(uint32_t ms) {
    if (ms < GLINTRAVEN_MIN_LATENCY_MS || ms > GLINTRAVEN_MAX_LATENCY_MS) {
        return GLINTRAVEN_ERROR_INVALID_ARGUMENT;
    }
    std::lock_guard<std::mutex> locked(mutex_);
    if (closed_) {
        return GLINTRAVEN_ERROR_CLOSED;
    }
    latency_ms_ = ms; // the thread's pacer takes it at its next round
    return GLINTRAVEN_OK;
}

bool session::pull_mode_locked() const {
    if (fill_change_) {
        return fill_change_->any();
    }
    return fill_.active();
}

void session::take_fill_change() {
    std::lock_guard<std::mutex> locked(mutex_);
    if (fill_change_) {
        fill_.set(*fill_change_);
        fill_change_.reset();
    }
}

int session::can_take_frames_locked() const {
    if (closed_) {
        return GLINTRAVEN_ERROR_CLOSED;
    }
    if (state_ == GLINTRAVEN_STATE_DISCONNECTED) {
        return GLINTRAVEN_ERROR_DISCONNECTED;
    }
    if (pull_mode_locked()) {
        return GLINTRAVEN_ERROR_WRONG_MODE;
    }
    return GLINTRAVEN_OK;
}

int session::submit(frame f) {
    std::lock_guard<std::mutex> locked(mutex_);
    if (int refused = can_take_frames_locked()) {
        return refused;
    }
    player_.submit(std::move(f));
    return GLINTRAVEN_OK;
}

int session::set_fill(const fill_functions &fill) {
    // fill_mutex_ first: the thread holds it while it calls the fill. From a fill, which
    // may be this session's own, the thread takes the change up afterwards instead.
    std::unique_lock<std::mutex> filling(fill_mutex_, std::defer_lock);
    if (!in_callback()) {
        filling.lock();
    }
    std::lock_guard<std::mutex> locked(mutex_);
    if (closed_) {
        return GLINTRAVEN_ERROR_CLOSED;
    }
    if (state_ == GLINTRAVEN_STATE_DISCONNECTED) {
        return GLINTRAVEN_ERROR_DISCONNECTED;
    }
    fill_change_ = fill;
    if (filling.owns_lock()) {
        fill_.set(fill);
        fill_change_.reset();
    }
    player_.clear();
    frame_started_.notify_all(); // a wait for a frame ends: pull mode
    return GLINTRAVEN_OK;
}

int session::status(glintraven_status *out) {
    std::lock_guard<std::mutex> locked(mutex_);
    glintraven_status s{};
    s.state = closed_ ? GLINTRAVEN_STATE_CLOSED : state_;
    s.rate = rate_;
    s.buffer_fill = buffer_fill_;
    s.points_submitted = submitted_;
    s.points_played = played_;
    s.underruns = underruns_;
    s.drains = drains_;
    s.frames_played = player_.frames_played();
    s.frames_dropped = player_.frames_dropped();
    s.latency_ms = rate_ > 0 ? buffer_fill_ * 1000.0 / rate_ : 0;
    s.reconnects = reconnects_;
    s.last_error = last_error_;
    s.next_play_ns = next_play_ns_;
    s.target_latency_ms =
        rate_ > 0 ? pacer::target_for(rate_, latency_ms_, parameters_.packet, parameters_.ring) *
                        1000.0 / rate_
                  : 0;
    *out = s;
    return GLINTRAVEN_OK;
}

int session::info(glintraven_device_info *out) {
    std::lock_guard<std::mutex> locked(mutex_);
    glintraven_device_info info{};
    std::snprintf(info.serial, sizeof info.serial, "%s", serial_.c_str());
    std::snprintf(info.port_path, sizeof info.port_path, "%s", link_->port_path().c_str());
    info.bus = link_->bus();
    info.firmware_major = parameters_.fw_major;
    info.firmware_minor = parameters_.fw_minor;
    info.dac_max = parameters_.dac_max;
    info.ring_buffer_size = parameters_.ring;
    info.max_rate = parameters_.max_rate;
    info.packet_size = parameters_.packet;
    *out = info;
    return GLINTRAVEN_OK;
}

int session::wait_frame(std::chrono::milliseconds timeout) {
    return wait_frame_until(session_clock::now() + timeout);
}

int session::wait_frame_until(session_clock::time_point deadline) {
    std::unique_lock<std::mutex> locked(mutex_);
    while (true) {
        if (closed_) {
            return GLINTRAVEN_ERROR_CLOSED;
        }
        if (pull_mode_locked()) {
            return GLINTRAVEN_ERROR_WRONG_MODE;
        }
        if (!player_.frame_waiting()) {
            return GLINTRAVEN_OK;
        }
        if (state_ == GLINTRAVEN_STATE_DISCONNECTED) {
            return GLINTRAVEN_ERROR_DISCONNECTED;
        }
        // From a fill, which may run on this session's thread: no wait (see Callbacks).
        if (in_callback() || session_clock::now() >= deadline) {
            return GLINTRAVEN_ERROR_TIMEOUT;
        }
        frame_started_.wait_until(locked, deadline);
    }
}

void session::note_error(int error) {
    std::lock_guard<std::mutex> locked(mutex_);
    last_error_ = error;
    if (error != GLINTRAVEN_ERROR_DISCONNECTED) {
        event_locked(GLINTRAVEN_EVENT_ERROR, error); // a loss is an event of its own
    }
}

void session::event_locked(int event, int error) {
    if (on_event_ == nullptr) {
        return;
    }
    try {
        events_.push_back(pending_event{event, error});
    } catch (const std::bad_alloc &) {
    }
}

void session::deliver_events() {
    std::vector<pending_event> due;
    {
        std::lock_guard<std::mutex> locked(mutex_);
        if (events_.empty()) {
            return;
        }
        due.swap(events_);
    }
    running_event = true;
    for (const pending_event &e : due) {
        on_event_(event_user_, event_device_, e.event, e.error);
    }
    running_event = false;
}

void session::lacked_locked(uint64_t points) {
    if (points == 0) {
        return;
    }
    underruns_ += points;
    if (!in_underrun_) {
        in_underrun_ = true;
        event_locked(GLINTRAVEN_EVENT_UNDERRUN);
    }
}

void session::lost() {
    link_->close();
    staged_.clear();
    at_rate_boundary_ = false;
    complete_pending_rate(false);
    std::lock_guard<std::mutex> locked(mutex_);
    buffer_fill_ = 0;
    state_ = reconnect_ ? GLINTRAVEN_STATE_RECONNECTING : GLINTRAVEN_STATE_DISCONNECTED;
    last_error_ = GLINTRAVEN_ERROR_DISCONNECTED;
    next_play_ns_ = 0;
    frame_started_.notify_all();
    event_locked(reconnect_ ? GLINTRAVEN_EVENT_RECONNECTING : GLINTRAVEN_EVENT_DISCONNECTED);
    link_->reconnect_now();
}

int session::complete_pending_rate(bool on_device, bool *waited) {
    std::optional<uint32_t> rate;
    {
        std::lock_guard<std::mutex> locked(mutex_);
        rate = pending_rate_;
        pending_rate_.reset();
        pending_start_.reset();
        pending_boundary_.reset();
        if (rate && !on_device) {
            rate_ = *rate;
        }
    }
    if (waited != nullptr) {
        *waited = rate.has_value();
    }
    return rate && on_device ? apply_rate(*rate) : GLINTRAVEN_OK;
}

int session::apply_rate(uint32_t rate) {
    int result = link_->set32(link_code::set_rate, rate);
    if (result == 0) {
        std::lock_guard<std::mutex> locked(mutex_);
        rate_ = rate;
        pacer_.set_rate(rate);
        if (profile_) {
            profile_->set_rate(rate);
        }
    }
    return result;
}

session_clock::duration session::failed_transfer(int result) {
    note_error(result);
    if (result == GLINTRAVEN_ERROR_DISCONNECTED || ++failures_in_row_ >= failures_until_lost) {
        lost();
    }
    return 20ms;
}

void session::pass_over(size_t points) {
    skip_.resize(points);
    std::lock_guard<std::mutex> locked(mutex_);
    player_.produce(skip_.data(), skip_.size());
    timeline_->passed_over(points);
    frame_started_.notify_all();
}

int session::send_staged(size_t count) {
    packet_bytes_.resize(count * point_record_length);
    for (size_t i = 0; i < count; ++i) {
        pack_point(staged_[i], packet_bytes_.data() + i * point_record_length);
    }
    int result = link_->send(packet_bytes_.data(), packet_bytes_.size());
    if (result != 0) {
        return result;
    }
    last_sent_ = staged_[count - 1];
    staged_.erase(staged_.begin(), staged_.begin() + static_cast<std::ptrdiff_t>(count));
    pacer_.sent(static_cast<uint32_t>(count));
    std::lock_guard<std::mutex> locked(mutex_);
    submitted_ += count;
    buffer_fill_ += static_cast<uint32_t>(count);
    return GLINTRAVEN_OK;
}

// A blanked point where the beam stands, the buffer played out, then the output off. The
// free-count queries after the last packet tell the device that its content ends there. A
// device that stops playing is not waited for, nor one slower than its rate, nor a buffer
// that would play past the call's limit: the output goes off and the buffer is cleared.
int session::disarm_on_device() {
    const auto began = session_clock::now();
    at_rate_boundary_ = false;
    if (profile_ && !staged_.empty()) {
        // The stage made points that will never play: it learns that the beam stands dark
        // where the last one sent left it, so that it moves from there when armed again.
        glintraven_point dark = blanked_at(last_sent_);
        scratch_.clear();
        profile_->process(&dark, 1, &scratch_);
    }
    staged_.clear();
    double rate = 1;
    {
        std::lock_guard<std::mutex> locked(mutex_);
        rate = std::max<uint32_t>(rate_, 1);
    }
    auto play_time = [rate](uint64_t points) {
        return std::chrono::duration_cast<session_clock::duration>(
            std::chrono::duration<double>(static_cast<double>(points) / rate));
    };
    const auto stalled_after = drain_stall + play_time(parameters_.packet);
    std::optional<session_clock::time_point> due; // once the blanked point is in
    uint32_t last_free = 0;
    auto moved = began;
    bool drained = false;
    int result = GLINTRAVEN_OK;
    while (true) {
        uint32_t free = 0;
        if ((result = link_->get32(link_code::get_ring_free, &free)) != 0) {
            break;
        }
        const auto now = session_clock::now();
        free = std::min(free, parameters_.ring);
        if (!due && free > 0) {
            staged_.assign(1, blanked_at(last_sent_));
            if ((result = send_staged(1)) != 0) {
                break;
            }
            due = now + play_time(parameters_.ring - free + 1) + drain_margin;
            last_free = free - 1;
            moved = now;
            continue;
        }
        if (due && free >= parameters_.ring) {
            drained = true;
            break;
        }
        if (free > last_free) {
            last_free = free;
            moved = now;
        }
        if (now - moved > stalled_after || (due && now > *due)) {
            result = GLINTRAVEN_ERROR_TIMEOUT; // the device does not play as it should
            break;
        }
        if (now - began > longest_drain) {
            break; // more than a call may wait for: cut
        }
        std::this_thread::sleep_for(1ms);
    }
    int off = link_->set8(link_code::set_output, 0);
    int cleared = drained ? 0 : link_->set8(link_code::clear_ring, 0);
    staged_.clear();
    {
        std::lock_guard<std::mutex> locked(mutex_);
        if (drained) {
            played_ = submitted_;
            ++drains_;
        }
        if (drained || cleared == 0) {
            buffer_fill_ = 0;
        }
    }
    return result != 0 ? result : off != 0 ? off : cleared;
}

bool session::produce_packet() {
    const size_t packet = parameters_.packet;
    scratch_.resize(packet);
    point_source::result made;
    {
        std::lock_guard<std::mutex> filling(fill_mutex_);
        take_fill_change();
        point_source::request asked{packet, false, staged_.empty() ? last_sent_ : staged_.back()};
        {
            // With a rate waiting, up to the frame's end. A fill has none: a rate given for
            // frames, which a fill has replaced since, goes at once as at the end of a frame.
            std::lock_guard<std::mutex> locked(mutex_);
            asked.stop_at_frame_end = pending_rate_.has_value();
            // A group's: at its common boundary, not at an end before it (the devices'
            // players may stand on either side of one).
            const uint64_t produced = player_.produced();
            if (asked.stop_at_frame_end && pending_boundary_ && produced < *pending_boundary_) {
                asked.count = static_cast<size_t>(
                    std::min<uint64_t>(asked.count, *pending_boundary_ - produced));
                asked.stop_at_frame_end = false;
            }
        }
        const bool from_fill = fill_.active();
        if (from_fill) {
            // The fill's first point plays after what waits here: the first point the profile
            // makes of it comes after those it has made already.
            asked.info.struct_size = sizeof asked.info;
            asked.info.play_ns = ns_of(pacer_.play_time(session_clock::now(), staged_.size()));
            asked.info.index = fill_index_;
        }
        point_source &source = from_fill ? static_cast<point_source &>(fill_) : frames_;
        made = source.produce(asked, scratch_.data());
        if (from_fill) {
            fill_index_ += made.count;
        } else {
            frame_started_.notify_all(); // the frame player may have taken a frame up
        }
        take_fill_change(); // one the fill set: from the next call on
    }
    if (made.count > 0) {
        std::lock_guard<std::mutex> locked(mutex_);
        lacked_locked(made.lacked);
        lacked_since_look_ = lacked_since_look_ || made.lacked > 0;
        made_whole_since_look_ = made_whole_since_look_ || made.lacked == 0;
        if (made.refused) {
            last_error_ = GLINTRAVEN_ERROR_INVALID_ARGUMENT;
            if (!refusing_) {
                event_locked(GLINTRAVEN_EVENT_ERROR, GLINTRAVEN_ERROR_INVALID_ARGUMENT);
            }
        }
        refusing_ = made.refused;
    }
    if (profile_) {
        profile_->process(scratch_.data(), made.count, &staged_);
    } else {
        staged_.insert(staged_.end(), scratch_.begin(),
                       scratch_.begin() + static_cast<std::ptrdiff_t>(made.count));
    }
    return !made.frame_end;
}

session_clock::duration session::stream_step() {
    auto now = session_clock::now();
    {
        std::lock_guard<std::mutex> locked(mutex_);
        if (start_at_ && timeline_ != nullptr) {
            const auto wait = timeline_->begin(*start_at_, now, rate_, submitted_);
            if (wait > 0ms) {
                return wait;
            }
        } else if (start_at_ && now < *start_at_) {
            return *start_at_ - now;
        }
        start_at_.reset();
    }
    if (const uint32_t lead = timeline_ != nullptr ? timeline_->take_lead() : 0) {
        // A group's start: the device's clock starts with the first of these.
        staged_.assign(lead, blanked_at(last_sent_));
        while (!staged_.empty()) {
            if (int result = send_staged(std::min<size_t>(staged_.size(), parameters_.packet))) {
                return failed_transfer(result);
            }
        }
        return 0ms;
    }
    uint32_t free = 0;
    auto asked = session_clock::now();
    device_link::span written;
    if (int result = link_->get32(link_code::get_ring_free, &free, &written)) {
        return failed_transfer(result);
    }
    failures_in_row_ = 0;
    now = session_clock::now();
    group_timeline::step timeline;
    uint32_t fill = 0;
    {
        std::lock_guard<std::mutex> locked(mutex_);
        pacer_.set_rate(rate_);
        pacer_.set_latency(latency_ms_);
        // At a rate change the buffer empties on purpose.
        const auto taken = written.end == session_clock::time_point{}
                               ? session_clock::time_point{}
                               : written.begin + (written.end - written.begin) / 2;
        const pacer::look_result looked = pacer_.look(free, now, at_rate_boundary_, taken);
        fill = looked.fill;
        // A run of underruns ends with a look that finds none, the fill having given whole
        // packets since and lacked none.
        if (looked.lacked == 0 && made_whole_since_look_ && !lacked_since_look_) {
            in_underrun_ = false;
        }
        lacked_since_look_ = false;
        made_whole_since_look_ = false;
        lacked_locked(looked.lacked);
        if (timeline_ != nullptr) {
            timeline = timeline_->after_look(fill, submitted_, written, rate_, !fill_.active());
        }
        buffer_fill_ = fill;
        played_ = std::max(played_, submitted_ - std::min<uint64_t>(submitted_, fill));
    }
    if (timeline.look_soon) {
        return shortest_wait; // another look soon, while the blanked points play
    }
    if (timeline.pass_over > 0) {
        pass_over(timeline.pass_over);
    }
    staged_.insert(staged_.end(), timeline.more_blanks, blanked_at(last_sent_));

    if (at_rate_boundary_) {
        if (!rate_at_boundary(fill)) {
            return pacer_.play_out_wait(fill);
        }
        std::lock_guard<std::mutex> locked(mutex_);
        if (start_at_) {
            return shortest_wait; // a group's new start: its lead comes first, then the frame
        }
    }

    // As the pacer says, the top-up in one transfer. Only whole packets go, but at a frame's
    // end before a rate change; what a profile makes beyond them waits, paced like every
    // other point. A request (a disarm, above all) goes first.
    const size_t packet = parameters_.packet;
    while (pacer_.wants_more(fill) && !request_waiting()) {
        const size_t wanted = pacer_.top_up(fill);
        bool requested = false;
        while (staged_.size() < wanted && !at_rate_boundary_ && !(requested = request_waiting())) {
            if (!produce_packet()) {
                // The frame has ended with a rate waiting: its rest, then a blanked point
                // where it ends, so that the beam waits dark while the buffer plays out.
                at_rate_boundary_ = true;
                staged_.push_back(blanked_at(staged_.empty() ? last_sent_ : staged_.back()));
            }
        }
        // One made from a fill: it goes before what the fill gave (a disarm drops it).
        if (requested || staged_.empty()) {
            break;
        }
        // A frame's rest short of a packet goes on its own, as a packet that ends a stream.
        size_t count = std::min(staged_.size(), wanted);
        if (count > packet) {
            count -= count % packet;
        }
        if (int result = send_staged(count)) {
            return failed_transfer(result);
        }
        fill += static_cast<uint32_t>(count);
    }
    {
        std::lock_guard<std::mutex> locked(mutex_);
        buffer_fill_ = fill;
        next_play_ns_ = ns_of(pacer_.play_time(session_clock::now(), 0));
    }
    return pacer_.wait_after(fill, asked, session_clock::now());
}

bool session::rate_at_boundary(uint32_t fill) {
    if (!staged_.empty()) {
        return true; // the rest of the frame goes out first
    }
    {
        std::lock_guard<std::mutex> locked(mutex_);
        if (pending_rate_ && fill > 0) {
            return false;
        }
    }
    at_rate_boundary_ = false;
    std::optional<session_clock::time_point> start;
    {
        std::lock_guard<std::mutex> locked(mutex_);
        start = pending_start_;
    }
    bool waited = false;
    int result = complete_pending_rate(true, &waited);
    if (!waited) {
        return true; // taken by a disarm, or replaced by a change in pull mode
    }
    if (result != 0) {
        note_error(result);
    }
    std::lock_guard<std::mutex> locked(mutex_);
    played_ = submitted_;
    buffer_fill_ = 0;
    ++drains_;
    pacer_.gap_meant(session_clock::now()); // the next look counts no underrun for it
    if (start && timeline_ != nullptr) {
        // A group's: the next frame on the group's new start, as at an arm.
        start_at_ = start;
        timeline_->leave();
        player_.restart();
        pacer_.restart();
    }
    return true;
}

bool session::try_reconnect() {
    if (!link_->reconnect_due(session_clock::now())) {
        return false;
    }
    uint32_t rate = 0;
    bool armed = false;
    {
        std::lock_guard<std::mutex> locked(mutex_);
        rate = rate_;
        armed = armed_;
    }
    int result = link_->reconnect(serial_, &hold_, parameters_, rate);
    if (result == 0) {
        result = apply_rate(rate);
    }
    if (result == 0 && armed) {
        result = link_->set8(link_code::set_output, 1);
    }
    if (result != 0) {
        link_->close();
        return false;
    }
    staged_.clear();
    pacer_.restart();
    failures_in_row_ = 0;
    std::lock_guard<std::mutex> locked(mutex_);
    player_.restart();
    frame_started_.notify_all();
    pending_boundary_.reset(); // counted before the restart: the next frame end serves
    if (timeline_ != nullptr) {
        timeline_->leave(); // its counts start anew: it plays on, out of the group's step
    }
    ++reconnects_;
    buffer_fill_ = 0;
    state_ = armed ? GLINTRAVEN_STATE_STREAMING : GLINTRAVEN_STATE_DISARMED;
    event_locked(GLINTRAVEN_EVENT_CONNECTED);
    return true;
}

void session::undo_abandoned_arm(request *r) {
    // Its caller was told TIMEOUT: no light comes of it. Nothing was sent to play, the
    // output goes off again.
    int result = link_->set8(link_code::set_output, 0);
    if (result != 0) {
        link_->output_off_unwaited();
        note_error(result);
    }
    finish(r, GLINTRAVEN_ERROR_TIMEOUT);
}

void session::handle(request *r) {
    bool connected = link_->is_open();
    switch (r->kind) {
    case request_kind::arm: {
        bool was_armed = false;
        {
            std::lock_guard<std::mutex> locked(mutex_);
            was_armed = armed_;
            if (!connected) {
                // Applied when the device returns.
                armed_ = true;
            }
        }
        if (!connected || was_armed) {
            finish(r, GLINTRAVEN_OK);
            return;
        }
        int result = link_->set8(link_code::set_output, 1);
        if (result == 0) {
            staged_.clear();
            at_rate_boundary_ = false;
            fill_index_ = 0;
            pacer_.restart();
            std::unique_lock<std::mutex> locked(mutex_);
            // Under the lock that the caller's give-up takes: it sees the arm, or it has gone.
            if (r->abandoned) {
                locked.unlock();
                undo_abandoned_arm(r);
                return;
            }
            armed_ = true;
            state_ = GLINTRAVEN_STATE_STREAMING;
            in_underrun_ = false;
            lacked_since_look_ = false;
            event_locked(GLINTRAVEN_EVENT_ARMED);
            start_at_ = r->start;
            if (timeline_ != nullptr) {
                timeline_->leave();
            }
            player_.restart();
            frame_started_.notify_all();
        } else {
            note_error(result);
        }
        finish(r, result);
        return;
    }
    case request_kind::disarm: {
        bool was_armed = false;
        {
            std::lock_guard<std::mutex> locked(mutex_);
            was_armed = armed_;
            armed_ = false;
            if (state_ == GLINTRAVEN_STATE_STREAMING) {
                state_ = GLINTRAVEN_STATE_DISARMED;
            }
            next_play_ns_ = 0;
        }
        int result = connected && was_armed ? disarm_on_device() : GLINTRAVEN_OK;
        if (connected) {
            // Nothing plays now: the rate waiting for the frame's end goes at once.
            int set = complete_pending_rate(true);
            if (result == 0) {
                result = set;
            }
        }
        if (result != 0) {
            note_error(result);
        }
        if (was_armed) {
            std::lock_guard<std::mutex> locked(mutex_);
            event_locked(GLINTRAVEN_EVENT_DISARMED);
        }
        finish(r, result);
        return;
    }
    case request_kind::rate: {
        {
            std::lock_guard<std::mutex> locked(mutex_);
            if (!connected) {
                rate_ = r->value; // set when the device returns
                pending_rate_.reset();
                answer_locked(r, GLINTRAVEN_OK);
                return;
            }
            if (armed_ && !pull_mode_locked()) {
                pending_rate_ = r->value; // at the next frame's start
                pending_start_.reset();
                pending_boundary_.reset();
                answer_locked(r, GLINTRAVEN_OK);
                return;
            }
            pending_rate_.reset(); // a newer rate overtakes one still waiting
        }
        int result = apply_rate(r->value);
        if (result != 0) {
            note_error(result);
        }
        finish(r, result);
        return;
    }
    case request_kind::close: {
        int result = close_on_device();
        finish(r, result);
        return;
    }
    }
}

int session::close_on_device() {
    bool was_armed = false;
    {
        std::lock_guard<std::mutex> locked(mutex_);
        was_armed = armed_;
        armed_ = false;
    }
    int result = GLINTRAVEN_OK;
    if (link_->is_open()) {
        if (was_armed) {
            result = disarm_on_device();
        }
        int cleared = link_->set8(link_code::clear_ring, 0);
        int off = link_->set8(link_code::set_output, 0);
        if (result == 0) {
            result = cleared != 0 ? cleared : off;
        }
    }
    link_->close();
    hold_.release();
    complete_pending_rate(false);
    std::lock_guard<std::mutex> locked(mutex_);
    closed_ = true;
    state_ = GLINTRAVEN_STATE_CLOSED;
    frame_started_.notify_all();
    return result;
}

int session::settle_open_rate() {
    if (rate_ == 0) {
        rate_ = parameters_.max_rate; // the default: the device's highest
    }
    return rate_ > parameters_.max_rate ? GLINTRAVEN_ERROR_INVALID_ARGUMENT : GLINTRAVEN_OK;
}

void session::run() {
    own_session = this;
    int result = link_->open(serial_, &hold_);
    if (result == 0) {
        result = link_->set_up(&parameters_);
    }
    if (result == 0) {
        bounds_ = bounds_for_dac_max(parameters_.dac_max);
        fill_.set_bounds(bounds_);
        // A frame that switches now moves there dark when it jumps more than 1/32 of the
        // field: in steps of at most that, or the profile's scan protection's.
        const double longest_jump = bounds_.xy / 32.0;
        const bool profile_steps = profile_ && profile_->max_step() != 0;
        result = settle_open_rate();
        glintraven_point home{static_cast<uint16_t>(bounds_.xy / 2),
                              static_cast<uint16_t>(bounds_.xy / 2),
                              0,
                              0,
                              0,
                              0};
        last_sent_ = home;
        {
            std::lock_guard<std::mutex> locked(mutex_);
            player_ = frame_player(home);
            player_.set_move(longest_jump, profile_steps ? 0 : longest_jump);
        }
        if (profile_ && result == 0) {
            result = profile_->start(parameters_.dac_max, rate_);
        }
        if (result == 0) {
            result = apply_rate(rate_);
        }
        pacer_ = pacer(parameters_.packet, parameters_.ring, latency_ms_);
        if (serial_.empty()) {
            serial_ = link_->serial();
        }
    }
    if (result != 0) {
        link_->close();
    } else {
        link_->listen_for_hotplug();
        hotplug_ = link_->has_hotplug();
    }
    {
        std::lock_guard<std::mutex> locked(mutex_);
        open_result_ = result;
        thread_done_ = result != 0;
        if (result == 0) {
            event_locked(GLINTRAVEN_EVENT_CONNECTED);
        }
        changed_.notify_all();
    }
    if (result != 0) {
        return;
    }

    std::unique_lock<std::mutex> locked(mutex_);
    while (true) {
        if (!events_.empty()) {
            locked.unlock();
            deliver_events();
            locked.lock();
            continue;
        }
        if (!requests_.empty()) {
            request *r = requests_.front();
            requests_.pop_front();
            locked.unlock();
            handle(r);
            locked.lock();
            if (closed_) {
                break;
            }
            continue;
        }
        session_clock::duration wait = idle_check_interval;
        bool armed = armed_;
        glintraven_state state = state_;
        locked.unlock();
        if (link_->take_left() && link_->is_open()) {
            lost(); // the hot-plug event came before any failed transfer
            state = reconnect_ ? GLINTRAVEN_STATE_RECONNECTING : GLINTRAVEN_STATE_DISCONNECTED;
        }
        if (!link_->is_open()) {
            if (state == GLINTRAVEN_STATE_RECONNECTING && try_reconnect()) {
                wait = 0ms;
            } else if (state == GLINTRAVEN_STATE_RECONNECTING) {
                wait = std::max<session_clock::duration>(
                    link_->next_reconnect_try() - session_clock::now(), 1ms);
            } else {
                wait = polling_interval;
            }
        } else if (armed) {
            wait = stream_step();
        } else {
            // Disarmed: a look now and then notices a device that has gone.
            uint32_t free = 0;
            int checked = link_->get32(link_code::get_ring_free, &free);
            if (checked == GLINTRAVEN_ERROR_DISCONNECTED) {
                lost();
                wait = 0ms;
            }
        }
        locked.lock();
        if (state_ == GLINTRAVEN_STATE_DISCONNECTED && !link_->is_open()) {
            if (!events_.empty()) {
                continue; // the loss's event first
            }
            // Nothing will come back: every request is answered with that.
            while (requests_.empty()) {
                changed_.wait(locked);
            }
            request *r = requests_.front();
            if (r->kind != request_kind::close) {
                requests_.pop_front();
                answer_locked(r, GLINTRAVEN_ERROR_DISCONNECTED);
            }
            continue;
        }
        if (wait > 0ms && requests_.empty() && events_.empty()) {
            if (hotplug_ && (!link_->is_open() || !armed_)) {
                // Away or idle: in libusb's event handling, where hot-plug events arrive.
                locked.unlock();
                link_->wait_for_events(wait);
                locked.lock();
            } else {
                changed_.wait_for(locked, wait, [&] { return !requests_.empty(); });
            }
        }
    }
    // Those that came after the close.
    while (!requests_.empty()) {
        answer_locked(requests_.front(), GLINTRAVEN_ERROR_CLOSED);
        requests_.pop_front();
    }
    thread_done_ = true;
    changed_.notify_all();
}

} // namespace glintraven_library
