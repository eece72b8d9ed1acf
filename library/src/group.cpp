#include "group.h"

#include "point_mapping.h"
#include "quiet_thread.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

namespace glintraven_library {

namespace {
using namespace std::chrono_literals;

// A start: the lateness of the device's own transfers that the blanked points after its
// first look at the fill absorb, and the longest lead at any rate (a device at a few points
// per second starts late by its first point instead).
constexpr auto start_margin = 15ms;
constexpr auto longest_lead = 500ms;
// How far ahead of the arm the start is: every device has its output on before the first of
// them begins its lead.
constexpr auto arming_time = 30ms;
} // namespace

// The target's worth (at least one point, and no longer than the longest lead allows): what
// keeps the buffer from running dry until the first look.
uint32_t group_timeline::lead_points(uint32_t rate) const {
    constexpr auto longest =
        std::chrono::duration_cast<std::chrono::milliseconds>(longest_lead - start_margin);
    const uint64_t points =
        static_cast<uint64_t>(rate) *
        std::min<uint64_t>(latency_ms_, static_cast<uint64_t>(longest.count())) / 1000;
    return static_cast<uint32_t>(std::clamp<uint64_t>(points, 1, std::max<uint32_t>(ring_ / 2, 1)));
}

group_timeline::clock::duration group_timeline::lead(uint32_t rate) const {
    auto lead = std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(
                    static_cast<double>(lead_points(rate)) / std::max<uint32_t>(rate, 1))) +
                start_margin;
    return std::min<clock::duration>(lead, longest_lead);
}

group_timeline::clock::duration group_timeline::begin(clock::time_point start,
                                                      clock::time_point now, uint32_t rate,
                                                      uint64_t sent) {
    const auto first_packet = start - lead(rate);
    if (now < first_packet) {
        return first_packet - now;
    }
    start_ = start;
    sent_base_ = sent;
    skipped_ = 0;
    lead_ = lead_points(rate);
    settled_ = false;
    return clock::duration::zero();
}

uint32_t group_timeline::take_lead() {
    return std::exchange(lead_, 0);
}

group_timeline::step group_timeline::after_look(uint32_t fill, uint64_t sent_in_all,
                                                const device_link::span &written, uint32_t rate,
                                                bool frames) {
    step result;
    if (!start_) {
        return result;
    }
    // The lead's blanked points sent so far (all of them, while it is not settled).
    const uint64_t sent = settled_ ? 0 : sent_in_all - sent_base_;
    if (!settled_ && (written.end - written.begin < 1ms || 2 * uint64_t{fill} <= sent)) {
        // What the device has played of the lead tells when it started: more blanked points
        // take its first frame point to the group's start; one that started late passes
        // over what it missed, before it sends any. The device took the look at some moment
        // of its write: the middle is off by at most half of it, and while half of the points
        // remain a slow look waits for a quicker one.
        settled_ = true;
        const auto taken = written.begin + (written.end - written.begin) / 2;
        const double first_point = static_cast<double>(sent) - fill +
                                   std::chrono::duration<double>(*start_ - taken).count() * rate;
        if (first_point > static_cast<double>(sent)) {
            result.more_blanks = static_cast<size_t>(
                std::min<double>(std::round(first_point - static_cast<double>(sent)), ring_ / 2));
        }
        sent_base_ += sent + result.more_blanks;
        if (first_point < static_cast<double>(sent) - 0.5) {
            result.pass_over = static_cast<size_t>(
                std::min<double>(std::round(static_cast<double>(sent) - first_point), ring_));
        }
    }
    if (frames && result.pass_over == 0) {
        // The point playing now should be the one the timeline has reached. A device that is
        // behind (it ran dry) passes over the points it missed, so that its frames still
        // start with the others. Counted from the start of the look's write, a device never
        // seems further behind than it is, and it passes over only beyond what its start can
        // be off by: never a point it still had to play.
        const double expected =
            std::chrono::duration<double>(written.begin - *start_).count() * rate;
        const double playing = static_cast<double>(sent_in_all) - static_cast<double>(sent_base_) -
                               fill + static_cast<double>(skipped_);
        const double behind = expected - playing;
        if (behind > std::max(rate / 1000.0, 8.0)) {
            result.pass_over = static_cast<size_t>(std::min<double>(behind, ring_));
        }
    }
    result.look_soon = !settled_;
    return result;
}

void group::add(std::unique_ptr<session> s) {
    timelines_.push_back(std::make_unique<group_timeline>(s->latency_ms(), s->ring()));
    s->keep_timeline(timelines_.back().get());
    sessions.push_back(std::move(s));
}

int group::arm(bool armed, size_t *failed) {
    // Every device plays its first frame point at the same moment, a little ahead so that
    // all have their output on before the first of them begins its lead to it; each runs its
    // own request on its own thread.
    session_clock::duration lead{};
    for (size_t i = 0; i < sessions.size(); ++i) {
        glintraven_status status{};
        sessions[i]->status(&status);
        lead = std::max(lead, timelines_[i]->lead(status.rate));
    }
    const auto start = session_clock::now() + arming_time + lead;
    std::vector<int> results(sessions.size(), 0);
    std::vector<std::thread> arming;
    for (size_t i = 0; i < sessions.size(); ++i) {
        arming.push_back(
            start_quiet_thread([&, i] { results[i] = sessions[i]->arm(armed, start); }));
    }
    for (std::thread &t : arming) {
        t.join();
    }
    for (size_t i = 0; i < results.size(); ++i) {
        if (results[i] != 0) {
            *failed = i;
            return results[i];
        }
    }
    // Returns once they play, so that a frame submitted next is the first they show.
    if (armed) {
        std::this_thread::sleep_until(start);
    }
    return GLINTRAVEN_OK;
}

int group::submit_frames(std::vector<frame> checked) {
    const size_t n = sessions.size();
    try {
        size_t longest = 0;
        for (const frame &f : checked) {
            longest = std::max(longest, f.points.size());
        }
        // One length for all: the shorter ones wait blanked at their last point.
        for (frame &f : checked) {
            f.points.resize(longest, blanked_at(f.points.back()));
        }
        std::vector<std::unique_lock<std::mutex>> locks;
        for (auto &s : sessions) {
            locks.emplace_back(s->lock());
        }
        const bool now = !checked.empty() && checked[0].now;
        uint64_t start_at = 0;
        for (auto &s : sessions) {
            if (int refused = s->can_take_frames_locked()) {
                return refused;
            }
            frame_player &player = s->player_locked();
            start_at = std::max(start_at, now ? player.produced() : player.next_boundary());
        }
        // The players have played the same lengths since they started together, so the
        // furthest one's next boundary is a boundary of every one. A switch now is at the
        // furthest one's count, with a move of one length on every device.
        const size_t move_points = now ? sessions[0]->player_locked().fixed_move_points() : 0;
        for (size_t i = 0; i < n; ++i) {
            checked[i].start_at = start_at;
            checked[i].move_points = move_points;
            sessions[i]->player_locked().submit(std::move(checked[i]));
        }
        return GLINTRAVEN_OK;
    } catch (const std::bad_alloc &) {
        return GLINTRAVEN_ERROR_NO_MEMORY;
    }
}

int group::set_rate(uint32_t rate) {
    std::vector<session *> at_once;
    {
        std::vector<std::unique_lock<std::mutex>> locks;
        for (auto &s : sessions) {
            locks.emplace_back(s->lock());
        }
        // The boundary every playing device reaches at one produced count (see submit_frames),
        // the latest moment one of them plays it, and after it the buffers' play-out, the new
        // rate and a lead to a start as an arm's.
        uint64_t boundary = 0;
        for (auto &s : sessions) {
            boundary = std::max(boundary, s->player_locked().next_boundary());
        }
        auto start = session_clock::now();
        session_clock::duration lead{};
        for (size_t i = 0; i < sessions.size(); ++i) {
            start = std::max(start, sessions[i]->plays_at_locked(boundary));
            lead = std::max(lead, timelines_[i]->lead(rate));
        }
        start += arming_time + lead;
        for (auto &s : sessions) {
            if (!s->set_rate_at_boundary_locked(rate, boundary, start)) {
                at_once.push_back(s.get());
            }
        }
    }
    int first = GLINTRAVEN_OK;
    for (session *s : at_once) {
        int result = s->set_rate(rate);
        if (first == GLINTRAVEN_OK) {
            first = result;
        }
    }
    return first;
}

} // namespace glintraven_library
