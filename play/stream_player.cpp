#include "stream_player.h"

#include "input_waiting.h"
#include "stream_reader.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

using namespace glintraven_stream;

std::atomic<bool> player_stop_requested{false};

namespace {

using namespace std::chrono_literals;

// One session or a group, behind the same few calls.
class output {
  public:
    ~output() { close(); }

    int open(const player_settings &settings) {
        if (settings.serials.size() > 1) {
            std::vector<const char *> serials;
            for (const std::string &serial : settings.serials) {
                serials.push_back(serial.c_str());
            }
            // The stream's rate, or the highest that every device accepts when that is lower.
            glintraven_options options = settings.options;
            options.rate = std::min(options.rate, lowest_highest_rate(settings.serials));
            int result = glintraven_group_open(serials.data(), serials.size(), &options, &group_);
            count_ = settings.serials.size();
            return result;
        }
        count_ = 1;
        return glintraven_open(settings.serials.empty() ? nullptr : settings.serials[0].c_str(),
                               &settings.options, &session_);
    }

    // The (first) device's parameters.
    int info(const player_settings &settings, glintraven_device_info *out) {
        out->struct_size = sizeof *out;
        if (session_ != nullptr) {
            return glintraven_get_info(session_, out);
        }
        for (const glintraven_device_info &found : listed()) {
            if (settings.serials[0] == found.serial) {
                *out = found;
            }
        }
        return GLINTRAVEN_OK;
    }

    int arm(bool armed) {
        return session_ != nullptr ? glintraven_arm(session_, armed)
                                   : glintraven_group_arm(group_, armed);
    }

    int submit(const std::vector<glintraven_point> &frame) {
        if (session_ != nullptr) {
            return glintraven_submit_frame(session_, frame.data(), frame.size(),
                                           GLINTRAVEN_FRAME_ONCE);
        }
        std::vector<const glintraven_point *> frames(count_, frame.data());
        std::vector<size_t> counts(count_, frame.size());
        return glintraven_group_submit_frames(group_, frames.data(), counts.data(),
                                              GLINTRAVEN_FRAME_ONCE);
    }

    int set_rate(uint32_t rate) {
        if (session_ != nullptr) {
            return glintraven_set_rate(session_, rate);
        }
        return GLINTRAVEN_ERROR_INVALID_ARGUMENT; // a group keeps its common rate
    }

    // The status of the least advanced device (one that is away first).
    glintraven_status status() {
        glintraven_status least{};
        least.struct_size = sizeof least;
        if (session_ != nullptr) {
            glintraven_get_status(session_, &least);
            return least;
        }
        for (size_t i = 0; i < count_; ++i) {
            glintraven_status s{};
            s.struct_size = sizeof s;
            glintraven_group_get_status(group_, i, &s);
            bool away = s.state == GLINTRAVEN_STATE_RECONNECTING ||
                        s.state == GLINTRAVEN_STATE_DISCONNECTED;
            if (i == 0 || away ||
                (s.frames_played + s.frames_dropped < least.frames_played + least.frames_dropped &&
                 least.state != GLINTRAVEN_STATE_RECONNECTING &&
                 least.state != GLINTRAVEN_STATE_DISCONNECTED)) {
                least = s;
            }
        }
        return least;
    }

    int close() {
        int result = GLINTRAVEN_OK;
        if (session_ != nullptr) {
            result = glintraven_close(session_);
            session_ = nullptr;
        }
        if (group_ != nullptr) {
            result = glintraven_group_close(group_);
            group_ = nullptr;
        }
        return result;
    }

    bool is_group() const { return group_ != nullptr; }

  private:
    // The attached devices (none when the list fails).
    static std::vector<glintraven_device_info> listed() {
        std::vector<glintraven_device_info> found(64);
        found[0].struct_size = sizeof found[0];
        size_t count = 0;
        if (glintraven_list(found.data(), found.size(), &count) != GLINTRAVEN_OK) {
            count = 0;
        }
        found.resize(std::min(count, found.size()));
        return found;
    }

    // The lowest of the devices' highest rates (no bound where none is listed).
    static uint32_t lowest_highest_rate(const std::vector<std::string> &serials) {
        uint32_t lowest = UINT32_MAX;
        for (const glintraven_device_info &found : listed()) {
            if (found.max_rate != 0 &&
                std::find(serials.begin(), serials.end(), found.serial) != serials.end()) {
                lowest = std::min(lowest, found.max_rate);
            }
        }
        return lowest;
    }

    glintraven_session *session_ = nullptr;
    glintraven_group *group_ = nullptr;
    size_t count_ = 0;
};

class player {
  public:
    player(output &out, uint32_t latency_ms) : out_(out), latency_ms_(latency_ms) {}

    // false: a failure, already reported.
    bool rate(uint32_t rate) {
        if (!settle()) {
            return false;
        }
        if (rate_ != 0 && rate != rate_ && out_.is_group()) {
            std::fprintf(stderr, "glintraven_play: a group keeps the rate of its first r= line\n");
            return true;
        }
        if (rate != rate_) {
            if (int result = out_.set_rate(rate); result != 0 && !out_.is_group()) {
                return failed("setting the rate", result);
            }
        }
        rate_ = rate;
        return true;
    }

    bool enable(bool on) {
        if (!settle()) {
            return false;
        }
        if (on != armed_) {
            if (int result = out_.arm(on)) {
                return failed(on ? "arming" : "disarming", result);
            }
            armed_ = on;
        }
        return true;
    }

    bool sample(const glintraven_point &point) {
        pending_.push_back(point);
        if (pending_.size() >= chunk_points()) {
            return send_pending();
        }
        return true;
    }

    // Everything so far has played.
    bool settle() {
        if (!send_pending() || !wait_started(submitted_)) {
            return false;
        }
        // The last frame's own length and the device's buffer.
        sleep_points(last_frame_points_ + buffered_points());
        last_frame_points_ = 0;
        return true;
    }

    bool failed(const char *what, int result) {
        std::fprintf(stderr, "glintraven_play: %s failed: %s\n", what, glintraven_strerror(result));
        return false;
    }

  private:
    size_t chunk_points() const {
        uint64_t points = static_cast<uint64_t>(std::max<uint32_t>(rate_, 1)) * latency_ms_ / 2000;
        return static_cast<size_t>(std::clamp<uint64_t>(points, 16, 100000));
    }

    uint32_t buffered_points() { return out_.status().buffer_fill; }

    void sleep_points(uint64_t points) {
        if (rate_ > 0 && points > 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(points * 1000000 / rate_));
        }
    }

    bool send_pending() {
        if (pending_.empty()) {
            return true;
        }
        if (!armed_) {
            // Dark: the samples take their time and nothing more.
            sleep_points(pending_.size());
            pending_.clear();
            return true;
        }
        // At most one frame waits behind the playing one.
        if (!wait_started(submitted_)) {
            return false;
        }
        if (int result = out_.submit(pending_)) {
            return failed("submitting samples", result);
        }
        ++submitted_;
        last_frame_points_ = pending_.size();
        pending_.clear();
        return true;
    }

    // Until `frames` frames have started (or been replaced) on every device; a device that
    // is away is reported once and waited for.
    bool wait_started(uint64_t frames) {
        if (!armed_) {
            return true;
        }
        bool told = false;
        while (!player_stop_requested.load()) {
            glintraven_status status = out_.status();
            if (status.state == GLINTRAVEN_STATE_DISCONNECTED) {
                return failed("playing", GLINTRAVEN_ERROR_DISCONNECTED);
            }
            if (status.state == GLINTRAVEN_STATE_RECONNECTING) {
                if (!told) {
                    std::fprintf(stderr, "glintraven_play: the GlintRaven is away; waiting for "
                                         "it to come back\n");
                    told = true;
                }
            } else {
                if (told) {
                    std::fprintf(stderr, "glintraven_play: the GlintRaven is back\n");
                    told = false;
                }
                if (status.frames_played + status.frames_dropped >= frames) {
                    return true;
                }
            }
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    output &out_;
    uint32_t latency_ms_;
    uint32_t rate_ = 0;
    bool armed_ = false;
    std::vector<glintraven_point> pending_;
    uint64_t submitted_ = 0;
    size_t last_frame_points_ = 0;
};

bool opened(output &out, const player_settings &settings) {
    if (out.open(settings) != GLINTRAVEN_OK) {
        std::fprintf(stderr, "glintraven_play: opening the GlintRaven failed: %s\n",
                     glintraven_last_error_text(nullptr));
        return false;
    }
    return true;
}

} // namespace

int play_stream(const player_settings &settings) {
    output out;
    // A group takes its rate as it opens: it opens at the stream's first line, a rate line.
    const bool group = settings.serials.size() > 1;
    if (!group && !opened(out, settings)) {
        return 1;
    }
    glintraven_device_info info{};
    out.info(settings, &info);
    stream_limits limits;
    limits.dac_max = info.dac_max != 0 ? info.dac_max : 4095;
    limits.max_rate = info.max_rate != 0 ? info.max_rate : 0xFFFFFFFF;
    player play(out, settings.options.latency_ms);

    // The unread input, from `begin` to `end`: room for the longest line there may be and
    // a read. Read as it arrives, so that the wait for more is one that a signal ends.
    std::vector<char> input(stream_line_length_limit + 65536);
    size_t begin = 0;
    size_t end = 0;
    bool input_ended = false;
    uint64_t line_number = 0;
    bool good = true;
    while (good && !player_stop_requested.load()) {
        const size_t unread = end - begin;
        const char *next = input.data() + begin;
        const void *newline =
            std::memchr(next, '\n', std::min<size_t>(unread, stream_line_length_limit));
        size_t length = 0;
        if (newline != nullptr) {
            length = static_cast<size_t>(static_cast<const char *>(newline) - next) + 1;
        } else if (unread >= size_t{stream_line_length_limit}) {
            // A longer line is not accepted, and a stream without newlines cannot take the
            // memory.
            std::fprintf(stderr, "glintraven_play: line %llu is longer than %u characters\n",
                         static_cast<unsigned long long>(line_number + 1),
                         stream_line_length_limit);
            good = false;
            break;
        } else if (input_ended) {
            if (unread == 0) {
                break; // the end of the input
            }
            length = unread; // the last line, without its newline
        } else {
            std::memmove(input.data(), next, unread);
            begin = 0;
            end = unread;
            if (!wait_for_standard_input(player_stop_requested)) {
                break; // the stop request
            }
            const long got = read_standard_input(input.data() + end, input.size() - end);
            // A read error ends the input as its end does.
            input_ended = got <= 0;
            end += got > 0 ? static_cast<size_t>(got) : 0;
            continue;
        }
        const char *line = next;
        begin += length;
        ++line_number;
        stream_command command = read_stream_line(line, static_cast<uint32_t>(length), limits);
        if (line_number == 1 && command.kind != stream_command_kind::rate) {
            std::fprintf(stderr, "First command did not specify ilda rate. Quitting.\n");
            good = false;
            break;
        }
        if (line_number == 1 && group) {
            player_settings at_rate = settings;
            at_rate.options.rate = command.value;
            if (!opened(out, at_rate)) {
                good = false;
                break;
            }
        }
        switch (command.kind) {
        case stream_command_kind::rate:
            good = play.rate(command.value);
            break;
        case stream_command_kind::enable:
            good = play.enable(command.value != 0);
            break;
        case stream_command_kind::sample: {
            const stream_sample &s = command.sample;
            good = play.sample(glintraven_point{
                static_cast<uint16_t>(s.x), static_cast<uint16_t>(s.y), static_cast<uint16_t>(s.a),
                static_cast<uint16_t>(s.b), static_cast<uint8_t>(s.c), static_cast<uint8_t>(s.d)});
            break;
        }
        case stream_command_kind::flush:
            good = play.settle();
            break;
        case stream_command_kind::print:
            std::fwrite(command.text.data(), 1, command.text.size(), stdout);
            std::fflush(stdout);
            break;
        case stream_command_kind::comment:
            break;
        case stream_command_kind::rejected:
            std::fprintf(stderr, "glintraven_play: line %llu is not accepted\n",
                         static_cast<unsigned long long>(line_number));
            good = false;
            break;
        }
    }
    if (good && !player_stop_requested.load()) {
        // The input's end: what was read plays before the device is closed.
        good = play.settle();
    }
    int closed = out.close();
    if (closed != 0) {
        std::fprintf(stderr, "glintraven_play: closing failed: %s\n", glintraven_strerror(closed));
    }
    return good && closed == 0 ? 0 : 1;
}
