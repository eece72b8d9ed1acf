/*
 * Simulates a USB device that answers commands and plays samples from a bounded buffer, while
 * keeping a record of what happened. Nothing here runs in the background: methods take mutex_, and
 * advance_locked catches playback up to the present, stamping each sample with the time it was
 * due. Commands go through command_write and answer_locked into a single pending reply, which
 * reply_read hands out. Data goes from data_submit or data_retry through take_locked into ring_,
 * and leaves through play_locked, which updates the record and tells the observers. Helpers ending
 * in _locked expect the caller to hold mutex_. Configured faults can divert many of these steps.
 */
#include "device_model.h"

#include "device_parameters.h"

#include <algorithm>
#include <cerrno>

namespace glintraven_virtual {

namespace {
// The kind fixes both the request length and the shape of the reply: a get is the code alone, a
// set carries its value after the code.
enum class command_kind { unknown, get8, get32, set8, set32 };

command_kind kind_of(uint8_t code) {
    switch (code) {
    case command_code::set_output:
    case command_code::clear_ringbuffer:
        return command_kind::set8;
    case command_code::get_output:
        return command_kind::get8;
    case command_code::set_ilda_rate:
        return command_kind::set32;
    case command_code::get_ringbuffer_empty_sample_count:
        return command_kind::get32;
    default:
        // Every parameter is a 32-bit get.
        return parameter_answering(code) != nullptr ? command_kind::get32 : command_kind::unknown;
    }
}

// Length of a well-formed request: the code byte plus 0, 1 or 4 bytes of value. The 0 for unknown
// matches no known kind, so an empty write is refused in answer_locked.
uint32_t packet_length_of(command_kind kind) {
    switch (kind) {
    case command_kind::get8:
    case command_kind::get32:
        return 1;
    case command_kind::set8:
        return 2;
    case command_kind::set32:
        return 5;
    default:
        return 0;
    }
}

// Reads little-endian 16-bit words: bytes 0x34 0x12 give 0x1234. The index counts words, so word 3
// is bytes 6 and 7.
uint16_t word_at(const uint8_t *bytes, int word) {
    return static_cast<uint16_t>(bytes[2 * word] | (bytes[2 * word + 1] << 8));
}

constexpr uint8_t serial_string_index = 3;
constexpr int64_t ns_per_ms = 1000000;
} // namespace

// The parameter is moved from, so the other initializers read config_ instead. Members are
// initialized in declaration order, which means config_ has to be declared ahead of them.
device_model::device_model(device_config config, clock_type::time_point epoch)
    : config_(std::move(config)), epoch_(epoch), fault_seen_(config_.faults.size(), 0),
      ilda_rate_(config_.initial_ilda_rate), mode_(config_.playback), speed_(config_.speed) {}

// With a time source of its own the model takes its time from that function alone; epoch_ then
// plays no part in now_ns.
device_model::device_model(device_config config, time_source now)
    : config_(std::move(config)), epoch_(clock_type::now()), time_source_(std::move(now)),
      fault_seen_(config_.faults.size(), 0), ilda_rate_(config_.initial_ilda_rate),
      mode_(config_.playback), speed_(config_.speed) {}

// Nanoseconds since the epoch, or whatever the time source returns. Times in the configuration,
// such as vanish_after_ms and stuck_until_ms, are measured on this same scale.
int64_t device_model::now_ns() const {
    if (time_source_) {
        return time_source_();
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(clock_type::now() - epoch_).count();
}

// Plays what is due first, so the copy is current at the moment of the call and not at the last
// USB event.
device_record device_model::snapshot() {
    std::lock_guard lock(mutex_);
    advance_locked(now_ns());
    return record_;
}

// The predicate runs with mutex_ held, so other calls into the model wait for it. It is tried at
// least once, even with a zero timeout.
bool device_model::wait_until(const std::function<bool(const device_record &)> &predicate,
                              std::chrono::milliseconds timeout) {
    // The deadline uses the real clock even when a time source drives playback, so a simulated
    // clock that stands still cannot make this wait forever.
    auto deadline = clock_type::now() + timeout;
    std::unique_lock lock(mutex_);
    for (;;) {
        advance_locked(now_ns());
        if (predicate(record_)) {
            return true;
        }
        if (clock_type::now() >= deadline) {
            return false;
        }
        // Playback moves with the clock, not only with events: look again soon.
        changed_.wait_for(lock, std::chrono::milliseconds(2));
    }
}

// Playback up to now happens under the old mode and speed before either changes. The clock then
// restarts, so the new speed is not applied to time already gone.
void device_model::set_playback(playback_mode mode, double speed) {
    std::lock_guard lock(mutex_);
    int64_t now = now_ns();
    advance_locked(now);
    mode_ = mode;
    speed_ = speed;
    clock_.restart(now);
    if (mode_ == playback_mode::instant) {
        while (!ring_.empty()) {
            play_locked(now);
        }
        // Emptying the buffer this way is no dry spell, so neither an underrun nor a drain may be
        // counted for it.
        dry_pending_ = false;
    }
}

void device_model::catch_up() {
    std::lock_guard lock(mutex_);
    advance_locked(now_ns());
}

// The pointer is kept, not owned: the observer has to live until detach_play_observers. Its
// callbacks run with mutex_ held.
void device_model::add_play_observer(play_observer *observer) {
    std::lock_guard lock(mutex_);
    observers_.push_back(observer);
}

// Catches up before letting the observers go, under one lock, so the returned record and what they
// were told end at the same sample.
device_record device_model::detach_play_observers() {
    std::lock_guard lock(mutex_);
    advance_locked(now_ns());
    observers_.clear();
    return record_;
}

void device_model::vanish() {
    std::lock_guard lock(mutex_);
    vanish_locked(now_ns());
}

// fault_seen_ runs parallel to config_.faults, index for index, so both grow together. Counting
// for the new fault starts here; earlier operations do not count towards its nth.
void device_model::add_fault(const fault &added) {
    std::lock_guard lock(mutex_);
    config_.faults.push_back(added);
    fault_seen_.push_back(0);
}

// Looks only at presence: a scheduled disappearance or return is applied, but samples that are due
// are otherwise left for the next advance_locked.
bool device_model::is_vanished() {
    std::lock_guard lock(mutex_);
    check_vanish_time_locked(now_ns());
    return record_.vanished;
}

bool device_model::is_vanished(client_id client) {
    std::lock_guard lock(mutex_);
    check_vanish_time_locked(now_ns());
    return record_.vanished || stale_locked(client);
}

// A client is stale when it opened the device before the latest return, which raised generation_.
// A client that was never registered is not stale.
bool device_model::stale_locked(client_id client) const {
    auto found = client_generation_.find(client);
    return found != client_generation_.end() && found->second != generation_;
}

void device_model::client_opened(client_id client) {
    std::lock_guard lock(mutex_);
    int64_t now = now_ns();
    advance_locked(now);
    client_generation_[client] = generation_;
    ++record_.open_count;
    add_event_locked(now, event_kind::opened);
}

void device_model::client_closed(client_id client) {
    std::lock_guard lock(mutex_);
    int64_t now = now_ns();
    advance_locked(now);
    // This has to be asked before the erase, since a client missing from the map counts as not
    // stale. A stale client must not lower open_count, which restarted from zero when the device
    // came back.
    bool stale = stale_locked(client);
    client_generation_.erase(client);
    if (stale) {
        return; // it held the device from before its return: nothing of now is its
    }
    if (record_.open_count > 0) {
        --record_.open_count;
    }
    add_event_locked(now, event_kind::closed);
    // Closing the node releases what its client held; the buffer keeps playing.
    for (uint32_t i = 0; i < 2; ++i) {
        // The last close frees both interfaces, whoever claimed them.
        if (claimed_by_[i] == client || record_.open_count == 0) {
            if (claimed_by_[i].has_value()) {
                end_stream_locked(now);
            }
            claimed_by_[i].reset();
            if (i == 1) {
                alt_setting_ = 0;
            }
        }
    }
    if (record_.open_count == 0) {
        pending_reply_.reset();
        end_stream_locked(now);
    }
}

// An unclaimed interface is not busy, and neither is one the client holds itself; only another
// client's claim gives EBUSY.
int device_model::interface_busy_locked(uint32_t interface_number, client_id client) const {
    const std::optional<client_id> &owner = claimed_by_[interface_number];
    return owner.has_value() && *owner != client ? EBUSY : 0;
}

int device_model::endpoint_access(uint8_t endpoint, client_id client) {
    std::lock_guard lock(mutex_);
    if (endpoint == endpoint_command_out || endpoint == endpoint_reply_in) {
        return interface_busy_locked(0, client);
    }
    if (endpoint == endpoint_data_out) {
        return interface_busy_locked(1, client);
    }
    return 0;
}

int device_model::claim_interface(uint32_t interface_number, client_id client) {
    std::lock_guard lock(mutex_);
    int64_t now = now_ns();
    advance_locked(now);
    int error = 0;
    if (record_.vanished || stale_locked(client)) {
        error = ENODEV;
    } else if (interface_number > 1) {
        // This range check has to come before anything indexes claimed_by_, which is used for
        // interfaces 0 and 1 only.
        error = ENOENT;
    } else if (fault_due_locked(fault_kind::claim_refused, static_cast<int>(interface_number))) {
        error = EBUSY;
    } else if (interface_busy_locked(interface_number, client) != 0) {
        // Claiming again what the same client already holds succeeds and changes nothing.
        error = EBUSY;
    } else {
        claimed_by_[interface_number] = client;
    }
    add_event_locked(now, event_kind::claim, interface_number, error);
    return error;
}

int device_model::release_interface(uint32_t interface_number, client_id client) {
    std::lock_guard lock(mutex_);
    int64_t now = now_ns();
    advance_locked(now);
    int error = 0;
    if (record_.vanished) {
        // An interface that nobody holds gives EINVAL too, because an empty optional differs from
        // every client. A client from before a return ends up here, as the return cleared all
        // claims.
        error = ENODEV;
    } else if (interface_number > 1 || claimed_by_[interface_number] != client) {
        error = EINVAL;
    } else {
        claimed_by_[interface_number].reset();
        if (interface_number == 1) {
            alt_setting_ = 0;
        }
        // Giving up either interface ends the stream, so a buffer that runs empty afterwards
        // counts as a drain.
        end_stream_locked(now);
    }
    add_event_locked(now, event_kind::release, interface_number, error);
    return error;
}

int device_model::set_interface(uint32_t interface_number, uint32_t alt_setting, client_id client) {
    std::lock_guard lock(mutex_);
    int64_t now = now_ns();
    advance_locked(now);
    int error = 0;
    // Interface 0 has only setting 0; interface 1 has settings 0 and 1, and data_submit accepts
    // data only in setting 1.
    bool exists =
        (interface_number == 0 && alt_setting == 0) || (interface_number == 1 && alt_setting <= 1);
    if (record_.vanished) {
        error = ENODEV;
    } else if (!exists) {
        error = EINVAL;
    } else if (interface_busy_locked(interface_number, client) != 0) {
        error = EBUSY;
    } else if (fault_due_locked(fault_kind::alt_setting_refused,
                                static_cast<int>(interface_number))) {
        error = EINVAL;
    } else if (interface_number == 1) {
        alt_setting_ = alt_setting;
    }
    // Both numbers share one event value: interface 1 with setting 1 is recorded as 257.
    add_event_locked(now, event_kind::set_interface, interface_number * 256 + alt_setting, error);
    return error;
}

urb_outcome device_model::read_string_descriptor(uint8_t index, uint16_t language,
                                                 uint16_t max_length) {
    std::lock_guard lock(mutex_);
    int64_t now = now_ns();
    advance_locked(now);
    urb_outcome outcome;
    std::string text;
    if (record_.vanished) {
        outcome.error = ENODEV;
    } else if (index == 0) {
        outcome.data = {4, 3, 0x09, 0x04}; // one language: US English
    } else if (language != 0x0409) {
        outcome.error = EPIPE;
    } else if (index == serial_string_index) {
        if (fault_due_locked(fault_kind::serial_read_fails, -1)) {
            outcome.error = EPIPE;
        } else {
            text = config_.serial;
        }
    } else if (index == 1) {
        text = "Virtual";
    } else if (index == 2) {
        text = "Virtual GlintRaven";
    } else {
        outcome.error = EPIPE;
    }
    if (outcome.error == 0 && index != 0) {
        // The descriptor's length must fit in one byte: 126 characters give 2 + 2 * 126 = 254,
        // while 127 would give 256. Each character takes two bytes, low byte first with a zero
        // high byte, so "Virtual" makes 16 bytes.
        size_t chars = std::min<size_t>(text.size(), 126);
        outcome.data.push_back(static_cast<uint8_t>(2 + 2 * chars));
        outcome.data.push_back(3);
        for (size_t i = 0; i < chars; ++i) {
            outcome.data.push_back(static_cast<uint8_t>(text[i]));
            outcome.data.push_back(0);
        }
    }
    // Only the data is cut. Its first byte still tells the full length, so a host may read a short
    // piece first and then ask for the rest.
    if (outcome.data.size() > max_length) {
        outcome.data.resize(max_length);
    }
    outcome.actual_length = static_cast<uint32_t>(outcome.data.size());
    add_event_locked(now, event_kind::string_read, index, outcome.error);
    return outcome;
}

// Carries out a command and builds its reply: the code, then a status of 0 for done or 1 for
// refused, then from byte 2 the answer of a get. A refused set leaves the device's state as it
// was.
std::vector<uint8_t> device_model::answer_locked(const uint8_t *bytes, uint32_t length,
                                                 uint32_t *value) {
    std::vector<uint8_t> reply(reply_length, 0);
    uint8_t code = length > 0 ? bytes[0] : 0;
    reply[0] = code;
    command_kind kind = kind_of(code);
    *value = 0;
    if (kind == command_kind::set8 && length == 2) {
        *value = bytes[1];
    } else if (kind == command_kind::set32 && length == 5) {
        *value = static_cast<uint32_t>(bytes[1]) | static_cast<uint32_t>(bytes[2]) << 8 |
                 static_cast<uint32_t>(bytes[3]) << 16 | static_cast<uint32_t>(bytes[4]) << 24;
    }
    // The fault is asked for last, so a malformed or unknown command is refused without counting
    // towards a command_status fault.
    bool ok = kind != command_kind::unknown && length == packet_length_of(kind) &&
              !fault_due_locked(fault_kind::command_status, code);
    uint32_t answer = 0;
    if (ok) {
        int64_t now = now_ns();
        switch (code) {
        case command_code::set_output:
            if (*value > 1) {
                ok = false;
            } else {
                output_ = static_cast<uint8_t>(*value);
                // Without history only the first few settings are kept, so a long run does not
                // grow the record; the total still counts them all.
                if (config_.record_history ||
                    record_.outputs_set.size() < settings_kept_without_history) {
                    record_.outputs_set.push_back(output_);
                }
                ++record_.outputs_set_total;
                if (output_ != 0) {
                    stream_live_ = true;
                } else {
                    end_stream_locked(now);
                }
            }
            break;
        case command_code::set_ilda_rate:
            if (*value == 0 || *value > config_.max_ilda_rate) {
                ok = false;
            } else {
                // The samples already due play at the old rate; the rest at the new one.
                int64_t from = now;
                // The next sample keeps the due time it had at the old rate, so this must be
                // worked out before ilda_rate_ changes. With an empty buffer there is nothing to
                // preserve and the new pace starts now.
                if (!ring_.empty() && ilda_rate_ > 0 && mode_ == playback_mode::real_time) {
                    from = std::max(clock_.next_due_ns(ilda_rate_ * speed_), now);
                }
                clock_.restart(from);
                ilda_rate_ = *value;
                if (config_.record_history ||
                    record_.rates_set.size() < settings_kept_without_history) {
                    record_.rates_set.push_back(ilda_rate_);
                }
                ++record_.rates_set_total;
            }
            break;
        case command_code::clear_ringbuffer:
            if (*value != 0) {
                ok = false;
            } else {
                clear_ring_locked();
                end_stream_locked(now);
            }
            break;
        case command_code::get_output:
            answer = output_;
            break;
        case command_code::get_ilda_rate:
            answer = ilda_rate_;
            break;
        case command_code::get_ringbuffer_empty_sample_count:
            answer = static_cast<uint32_t>(config_.ringbuffer_sample_count - ring_.size());
            // A host asking after its last data transfer waits for the buffer to empty:
            // what it sent ends a frame.
            if (!flush_seen_ && !ring_.empty()) {
                // The mark reaches the record when this sample plays, since play_locked copies the
                // buffered sample over the recorded one.
                ring_.back().frame_end = true;
            } else if (!flush_seen_) {
                // The last sample has already played and cannot carry the mark any more, so the
                // observers are told directly.
                for (play_observer *observer : observers_) {
                    observer->frame_ended();
                }
            }
            // From here on an empty buffer is expected and counts as a drain instead of an
            // underrun. It also keeps repeated queries from ending the frame again.
            flush_seen_ = true;
            break;
        default:
            if (const device_parameter *parameter = parameter_answering(code)) {
                answer = config_.*(parameter->field);
            }
            break;
        }
    }
    reply[1] = ok ? 0 : 1;
    if (ok && kind == command_kind::get8) {
        reply[2] = static_cast<uint8_t>(answer);
    } else if (ok && kind == command_kind::get32) {
        // Low byte first: an answer of 4096 (0x1000) becomes 00 10 00 00 in bytes 2 to 5.
        for (size_t i = 0; i < 4; ++i) {
            reply[2 + i] = static_cast<uint8_t>(answer >> (8 * i));
        }
    }
    return reply;
}

// The faults form a chain in which the first match decides the outcome, and those after it are not
// asked and so do not count this command. Only an answered command produces a new pending reply,
// replacing one still unread.
urb_outcome device_model::command_write(const uint8_t *bytes, uint32_t length) {
    std::lock_guard lock(mutex_);
    int64_t now = now_ns();
    advance_locked(now);
    command_event command{now,
                          std::vector<uint8_t>(bytes, bytes + length),
                          length > 0 ? bytes[0] : uint8_t{0},
                          0,
                          0,
                          command_result::answered};
    urb_outcome outcome;
    int code = command.code;
    if (!record_.vanished && fault_due_locked(fault_kind::vanish_at_command, code)) {
        vanish_locked(now);
    }
    if (record_.vanished) {
        command.result = command_result::vanished;
        outcome.error = ENODEV;
    } else if (fault_due_locked(fault_kind::stall, endpoint_command_out)) {
        command.result = command_result::stalled;
        outcome.error = EPIPE;
    } else if (length > 0 && fault_due_locked(fault_kind::short_command_write, code)) {
        // The command is not carried out, and the host sees one byte fewer than it sent.
        command.result = command_result::short_write;
        outcome.actual_length = length - 1;
    } else if (length > 0 && fault_due_locked(fault_kind::no_reply, code)) {
        // Taken; the reply never comes, and an older one is not given for it.
        command.result = command_result::unanswered;
        pending_reply_.reset();
        outcome.actual_length = length;
    } else {
        pending_reply_ = answer_locked(bytes, length, &command.value);
        command.status = (*pending_reply_)[1];
        // The index this command will have once it is pushed below; reply_read uses it to complete
        // the entry. It has no meaning when history is off.
        pending_reply_command_ = record_.commands.size();
        pending_reply_code_ = command.code;
        outcome.actual_length = length;
        pending_reply_due_ = fault_due_locked(fault_kind::late_reply, code)
                                 ? now + static_cast<int64_t>(config_.late_reply_ms * 1e6)
                                 : 0;
    }
    if (config_.record_history) {
        record_.commands.push_back(std::move(command));
        add_event_locked(now, event_kind::command,
                         static_cast<uint32_t>(record_.commands.size() - 1));
    }
    return outcome;
}

// Returns nothing while no reply is pending or a late one is not yet due. Otherwise the reply is
// used up, even when the read stalls or cuts it short.
std::optional<urb_outcome> device_model::reply_read(uint32_t max_length) {
    std::lock_guard lock(mutex_);
    int64_t now = now_ns();
    advance_locked(now);
    urb_outcome outcome;
    if (record_.vanished) {
        outcome.error = ENODEV;
        return outcome;
    }
    if (!pending_reply_ || now < pending_reply_due_) {
        return std::nullopt;
    }
    command_event *command =
        config_.record_history ? &record_.commands[pending_reply_command_] : nullptr;
    // Asked only once a reply is ready, so repeated polling does not use up the fault's count.
    if (fault_due_locked(fault_kind::stall, endpoint_reply_in)) {
        outcome.error = EPIPE;
        if (command != nullptr) {
            command->reply_stalled = true;
        }
    } else {
        outcome.data = std::move(*pending_reply_);
        if (fault_due_locked(fault_kind::short_reply, pending_reply_code_) &&
            config_.short_reply_length < outcome.data.size()) {
            outcome.data.resize(config_.short_reply_length);
        }
        // A buffer that is too small gets the bytes that fit together with EOVERFLOW; the rest of
        // the reply is lost.
        if (outcome.data.size() > max_length) {
            outcome.data.resize(max_length);
            outcome.error = EOVERFLOW;
        }
        outcome.actual_length = static_cast<uint32_t>(outcome.data.size());
        if (command != nullptr) {
            command->reply_length = outcome.actual_length;
        }
    }
    pending_reply_.reset();
    return outcome;
}

// Takes a transfer whole or holds it whole. A held one is offered again through data_retry under
// the same transfer number, or given up through data_discarded.
data_state device_model::data_submit(const uint8_t *bytes, uint32_t length, uint32_t *transfer,
                                     int *error, bool behind_held) {
    std::lock_guard lock(mutex_);
    int64_t now = now_ns();
    advance_locked(now);
    *error = 0;
    if (record_.vanished) {
        *error = ENODEV;
        return data_state::failed;
    }
    *transfer = static_cast<uint32_t>(record_.data_transfers++);
    transfer_event event;
    event.submitted_ns = now;
    event.length = length;
    if (config_.record_history) {
        record_.transfers.push_back(event);
    } else {
        scratch_transfer_ = event;
    }
    add_event_locked(now, event_kind::transfer, *transfer);
    // With history on, the transfer number is also the index in record_.transfers, because both
    // grow by one for each submission that gets this far.
    transfer_event &recorded = transfer_locked(*transfer);
    if (fault_due_locked(fault_kind::vanish_at_data, -1)) {
        vanish_locked(now);
        *error = ENODEV;
    } else if (!claimed_by_[1].has_value() || alt_setting_ != 1) {
        *error = ENOENT; // the endpoint exists only in alternate setting 1
    } else if (fault_due_locked(fault_kind::stall, endpoint_data_out)) {
        *error = EPIPE;
    }
    if (*error != 0) {
        recorded.error = *error;
        return data_state::failed;
    }
    // The subtraction cannot wrap, because a transfer is taken only when it fits. With a buffer of
    // 4096 holding 4050 samples the room is 46, so a transfer of 64 is held.
    uint64_t room = config_.ringbuffer_sample_count - ring_.size();
    // A transfer behind a held one waits even if it would fit; otherwise its samples would
    // overtake the earlier ones.
    if (!behind_held && length / sample_record_length <= room) {
        take_locked(*transfer, bytes, length, now);
        return data_state::taken;
    }
    recorded.held = true;
    ++record_.holds;
    add_event_locked(now, event_kind::hold, *transfer);
    return data_state::held;
}

data_state device_model::data_retry(uint32_t transfer, const uint8_t *bytes, uint32_t length,
                                    int *error) {
    std::lock_guard lock(mutex_);
    int64_t now = now_ns();
    advance_locked(now);
    *error = 0;
    if (record_.vanished) {
        *error = ENODEV;
        transfer_locked(transfer).error = ENODEV;
        return data_state::failed;
    }
    uint64_t room = config_.ringbuffer_sample_count - ring_.size();
    if (length / sample_record_length <= room) {
        take_locked(transfer, bytes, length, now);
        return data_state::taken;
    }
    return data_state::held;
}

// The samples of a discarded transfer never enter the buffer; only the record changes.
void device_model::data_discarded(uint32_t transfer) {
    std::lock_guard lock(mutex_);
    int64_t now = now_ns();
    advance_locked(now);
    transfer_locked(transfer).timed_out = true;
    ++record_.timeouts;
    add_event_locked(now, event_kind::timeout, transfer);
}

int device_model::unknown_endpoint(uint8_t) {
    std::lock_guard lock(mutex_);
    return record_.vanished ? ENODEV : ENOENT;
}

// Without history one scratch entry stands in for the list and describes the latest submission
// only.
transfer_event &device_model::transfer_locked(uint32_t transfer) {
    return config_.record_history ? record_.transfers[transfer] : scratch_transfer_;
}

void device_model::take_locked(uint32_t transfer, const uint8_t *bytes, uint32_t length,
                               int64_t now) {
    transfer_event &event = transfer_locked(transfer);
    event.taken_ns = now;
    uint32_t count = length / sample_record_length;
    if (ring_.empty() && mode_ == playback_mode::real_time && ilda_rate_ > 0) {
        // After a dry spell playing starts now; a buffer that emptied just in time
        // keeps its pace.
        if (clock_.next_due_ns(ilda_rate_ * speed_) < now) {
            clock_.restart(now);
        }
    }
    // Callers have already advanced to now, so a dry spell that really happened has been counted;
    // the refill came in time for the one still pending.
    dry_pending_ = false;
    // A packet shorter than the bulk packet is the rest of a flush.
    flush_seen_ = count < config_.bulk_packet_sample_count;
    bool recorded = config_.record_samples && config_.record_history;
    if (recorded) {
        event.first_sample = static_cast<uint32_t>(record_.samples.size());
        event.bytes.assign(bytes, bytes + length);
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t *r = bytes + i * sample_record_length;
        uint16_t word0 = word_at(r, 0);
        sample_event sample{};
        // The first word packs four fields: 0xD123 gives a = 0x123, bits_12_13 = 1, c = 1 and d =
        // 1.
        sample.a = word0 & 0x0FFF;
        sample.bits_12_13 = static_cast<uint8_t>((word0 >> 12) & 0x3);
        sample.c = static_cast<uint8_t>((word0 >> 14) & 1);
        sample.d = static_cast<uint8_t>((word0 >> 15) & 1);
        sample.b = word_at(r, 1);
        sample.x = word_at(r, 2);
        sample.y = word_at(r, 3);
        sample.taken_ns = now;
        sample.frame_end = flush_seen_ && i + 1 == count;
        if (recorded) {
            record_.samples.push_back(sample);
        }
        ring_.push_back(sample);
    }
    record_.samples_received += count;
    if (mode_ == playback_mode::instant) {
        while (!ring_.empty()) {
            play_locked(now);
        }
        dry_pending_ = false;
    }
    changed_.notify_all();
}

// Needs a buffer that is not empty. Output state and rate are stamped at playing time, since
// either may have changed after the sample was taken.
void device_model::play_locked(int64_t at) {
    sample_event &sample = ring_.front();
    sample.played_ns = at;
    sample.output_enabled = output_ != 0;
    sample.rate = ilda_rate_;
    if (config_.record_samples && config_.record_history) {
        // ring_first_ is the index in record_.samples of the sample at the front of the buffer. It
        // moves on with every sample played or cleared, so the two stay aligned.
        record_.samples[ring_first_++] = sample;
    }
    for (play_observer *observer : observers_) {
        observer->sample_played(sample);
    }
    ring_.pop_front();
    ++record_.samples_played;
    if (output_ != 0) {
        ++record_.samples_played_enabled;
    }
    if (ring_.empty()) {
        // Empty is not yet dry: play_due_locked decides when the next sample would have been due,
        // and a refill before then cancels it.
        dry_pending_ = true;
    }
}

void device_model::advance_locked(int64_t now) {
    // Time never runs backwards for the model, even if the source returns an earlier value.
    if (now < last_advance_ns_) {
        now = last_advance_ns_;
    }
    last_advance_ns_ = now;
    // Comes before playing, so samples due after a scheduled disappearance are cleared and not
    // played.
    check_vanish_time_locked(now);
    play_due_locked(now);
}

void device_model::play_due_locked(int64_t now) {
    if (mode_ == playback_mode::stuck && config_.stuck_until_ms >= 0) {
        // Playback resumes from the release time, not from when it is noticed: with stuck_until_ms
        // at 500 and a call at 620, the samples for those 120 ms play at once with their proper
        // times.
        int64_t release = static_cast<int64_t>(config_.stuck_until_ms * ns_per_ms);
        if (now >= release) {
            mode_ = playback_mode::real_time;
            clock_.restart(release);
        }
    }
    if (mode_ != playback_mode::real_time || ilda_rate_ == 0 || speed_ <= 0) {
        return;
    }
    double rate = ilda_rate_ * speed_;
    while (!ring_.empty()) {
        int64_t due = clock_.next_due_ns(rate);
        if (due > now) {
            break;
        }
        // Stamped with the due time, so the record does not depend on how often the model is
        // called.
        play_locked(due);
        ++clock_.played;
    }
    if (ring_.empty() && dry_pending_) {
        int64_t due = clock_.next_due_ns(rate);
        if (due <= now) {
            dry_pending_ = false;
            // An underrun needs output on, a live stream and no flush; an empty buffer is
            // otherwise the normal end of the data.
            if (output_ != 0 && stream_live_ && !flush_seen_) {
                ++record_.underruns;
                add_event_locked(due, event_kind::underrun);
            } else {
                ++record_.drains;
                add_event_locked(due, event_kind::drain);
            }
        }
    }
}

// Asking counts as an occurrence, so call this once per operation. With nth = 2 and times = 3 the
// fault hits occurrences 2, 3 and 4; times = 0 means every one from nth on. A negative filter
// matches any subject.
bool device_model::fault_due_locked(fault_kind kind, int subject) {
    bool due = false;
    for (size_t i = 0; i < config_.faults.size(); ++i) {
        const fault &f = config_.faults[i];
        if (f.kind != kind || (f.filter >= 0 && f.filter != subject)) {
            continue;
        }
        // The loop does not stop at the first hit, because every matching fault keeps its own
        // count.
        uint32_t seen = ++fault_seen_[i];
        if (seen >= f.nth && (f.times == 0 || seen < f.nth + f.times)) {
            due = true;
        }
    }
    return due;
}

void device_model::vanish_locked(int64_t now) {
    if (record_.vanished) {
        return;
    }
    record_.vanished = true;
    // check_return_locked measures the replug delay from this moment.
    vanished_ns_ = now;
    end_stream_locked(now);
    // Gone means unpowered: what the buffer held never plays.
    clear_ring_locked();
    add_event_locked(now, event_kind::vanished);
}

void device_model::check_vanish_time_locked(int64_t now) {
    const int64_t vanish_at = static_cast<int64_t>(config_.vanish_after_ms * ns_per_ms);
    // The flag makes the scheduled disappearance happen once; without it the device would vanish
    // again right after each return.
    if (!vanish_time_passed_ && config_.vanish_after_ms >= 0 && now >= vanish_at) {
        vanish_time_passed_ = true;
        // What was due before that moment has played; the rest never will.
        if (!record_.vanished) {
            play_due_locked(vanish_at);
        }
        vanish_locked(vanish_at);
    }
    check_return_locked(now);
}

void device_model::check_return_locked(int64_t now) {
    // With vanish_after_ms at 1000 and replug_after_ms at 500 the device is back at 1500 ms, even
    // if the next call comes later. A negative delay means it stays away.
    const int64_t back_at =
        vanished_ns_ + static_cast<int64_t>(config_.replug_after_ms * ns_per_ms);
    if (!record_.vanished || config_.replug_after_ms < 0 || now < back_at) {
        return;
    }
    // Plugged in again: powered up afresh, known to no client that had it open.
    clear_ring_locked();
    record_.vanished = false;
    ++record_.returns;
    // Makes every client registered so far stale, so each has to open the device again before it
    // can claim an interface.
    ++generation_;
    output_ = 0;
    ilda_rate_ = config_.initial_ilda_rate;
    stream_live_ = false;
    flush_seen_ = false;
    claimed_by_[0].reset();
    claimed_by_[1].reset();
    alt_setting_ = 0;
    pending_reply_.reset();
    record_.open_count = 0;
    // Noticed now, back since then.
    clock_.restart(back_at);
    add_event_locked(back_at, event_kind::returned);
}

// stream_live_ is set again only by switching the output on; until then an empty buffer counts as
// a drain.
void device_model::end_stream_locked(int64_t) {
    stream_live_ = false;
}

// Marks the buffered samples as cleared in the record before dropping them, and moves ring_first_
// past them so that the next sample taken lines up again.
void device_model::clear_ring_locked() {
    if (config_.record_samples && config_.record_history) {
        for (size_t i = 0; i < ring_.size(); ++i) {
            record_.samples[ring_first_ + i].cleared = true;
        }
        ring_first_ += ring_.size();
    }
    record_.samples_cleared += ring_.size();
    ring_.clear();
    dry_pending_ = false;
}

void device_model::add_event_locked(int64_t now, event_kind kind, uint32_t value, int error) {
    if (config_.record_history) {
        record_.events.push_back(device_event{now, kind, value, error});
    }
    // Wakes wait_until even when history is off, since its predicate may look at counters alone.
    changed_.notify_all();
}

} // namespace glintraven_virtual
