#pragma once
// The virtual GlintRaven's behaviour, free of any USB plumbing: its identity and
// parameters, the command channel, output enable and point rate, the ring buffer that
// plays samples against the clock, the record of everything the host did, and the
// faults it can be told to show. The usbdevfs handler turns URBs into calls of
// `device_model`; tests and the tool read its record.
//
// The protocol constants here are written from the description of the device, on
// purpose not taken from the host code, so that a wrong constant on either side shows.
//
// Behaviour worth knowing:
// - The ring buffer plays whenever a point rate is set, whether the output is enabled
//   or not; the output enable only says whether what plays is shown (the record keeps it
//   per sample, the picture blanks it).
// - A data transfer is taken whole, only when the ring buffer has room for all its
//   samples; until then it is held (the host's timeout and discard are real).
// - The ring buffer running dry after playing is a drain when the host had said that
//   its content ends there, and an underrun otherwise. The host says so with a flush
//   (a data transfer shorter than a bulk packet, or a free-count query after its last
//   data transfer: it waits for the buffer to empty), or by ending the stream: disabling
//   the output, clearing the buffer, releasing the data interface or closing the device.
//   An underrun is thus a dry buffer while the output is enabled and the host meant to
//   go on. Instant and stuck playback have neither.
// - An interface claimed by one client (an open of the device node, as the kernel
//   counts claims) is refused to every other with EBUSY, and so are its endpoints'
//   URBs, until that client releases it or closes the node (its process ended).
// - A fault stalls, shortens or refuses one URB; the device is gone for good only with
//   the vanish faults.
//
// Thread safety: every public member function of `device_model` may be called from any
// thread; one mutex guards the state. Times are nanoseconds since the bus was started
// (one clock for every device of a bus), read from the model's time source: the steady
// clock by default, or one the caller gives (tests on simulated time).
#include "device_record.h"
#include "play_clock.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace glintraven_virtual {

using clock_type = std::chrono::steady_clock;

// USB identity and layout of the device. The model writes the protocol out on its own
// on purpose, rather than taking the hosts' glintraven_wire: it is the independent
// oracle they are tested against, and a fault in the shared copy must show as a
// mismatch here, not travel into both sides at once.
constexpr uint16_t device_vendor_id = 0x1FC9;
constexpr uint16_t device_product_id = 0x04D8;
constexpr uint8_t endpoint_command_out = 0x01; // interface 0
constexpr uint8_t endpoint_reply_in = 0x81;    // interface 0
constexpr uint8_t endpoint_data_out = 0x03;    // interface 1, alternate setting 1
constexpr uint32_t reply_length = 64;
constexpr uint32_t sample_record_length = 8;

// Command codes, one byte each.
namespace command_code {
constexpr uint8_t set_output = 0x80;                        // set, 8-bit
constexpr uint8_t get_output = 0x81;                        // get, 8-bit
constexpr uint8_t set_ilda_rate = 0x82;                     // set, 32-bit
constexpr uint8_t get_ilda_rate = 0x83;                     // get, 32-bit
constexpr uint8_t get_max_ilda_rate = 0x84;                 // get, 32-bit
constexpr uint8_t get_samp_element_count = 0x85;            // get, 32-bit
constexpr uint8_t get_iso_packet_sample_count = 0x86;       // get, 32-bit
constexpr uint8_t get_dac_min = 0x87;                       // get, 32-bit
constexpr uint8_t get_dac_max = 0x88;                       // get, 32-bit
constexpr uint8_t get_ringbuffer_sample_count = 0x89;       // get, 32-bit
constexpr uint8_t get_ringbuffer_empty_sample_count = 0x8A; // get, 32-bit
constexpr uint8_t get_fw_major_version = 0x8B;              // get, 32-bit
constexpr uint8_t get_fw_minor_version = 0x8C;              // get, 32-bit
constexpr uint8_t clear_ringbuffer = 0x8D;                  // set, 8-bit (value 0)
constexpr uint8_t get_bulk_packet_sample_count = 0x8E;      // get, 32-bit
} // namespace command_code

// How the ring buffer plays.
enum class playback_mode {
    real_time, // one sample every 1/(rate * speed) s at the last point rate set
    instant,   // every sample plays the moment it is taken: the buffer never fills
    stuck,     // nothing plays (until `stuck_until_ms`, when set)
};

enum class fault_kind {
    command_status,      // the reply carries status 1 (filter: command code)
    short_reply,         // the reply URB brings fewer than 64 bytes (filter: command code)
    short_command_write, // the command URB takes one byte less than sent (filter: code)
    stall,               // the URB ends with -EPIPE (filter: endpoint address)
    vanish_at_command,   // the device is gone from this command on (filter: code)
    vanish_at_data,      // the device is gone from this data transfer on
    claim_refused,       // claiming the interface fails with EBUSY (filter: interface)
    alt_setting_refused, // selecting an alternate setting fails with EINVAL
    serial_read_fails,   // reading the serial string stalls (-EPIPE)
    no_reply,            // the command is taken and never answered (filter: code)
    late_reply,          // the command is done, its reply comes `late_reply_ms` after it
};

// One fault: shown on the `nth` matching occurrence (1 = the first), and on the
// `times - 1` matching occurrences after it; `times` 0 means every one from the nth on.
// `filter` narrows what counts as an occurrence (see fault_kind); -1 counts everything.
struct fault {
    fault_kind kind;
    uint32_t nth = 1;
    int filter = -1;
    uint32_t times = 1;
};

struct device_config {
    std::string serial = "VGR000001";
    uint16_t vendor_id = device_vendor_id; // other ids make a foreign device
    uint16_t product_id = device_product_id;
    uint32_t fw_major_version = 2;
    uint32_t fw_minor_version = 3;
    uint32_t bulk_packet_sample_count = 64;
    uint32_t max_ilda_rate = 30000;
    uint32_t dac_min = 0;
    uint32_t dac_max = 4095;
    uint32_t ringbuffer_sample_count = 4096;
    uint32_t samp_element_count = 4;
    uint32_t iso_packet_sample_count = 32;
    uint32_t initial_ilda_rate = 0; // what get_ilda_rate answers before any set
    playback_mode playback = playback_mode::real_time;
    double speed = 1.0;          // real time: plays rate * speed samples per second
    double stuck_until_ms = -1;  // stuck: from this bus time on it plays in real time
    double vanish_after_ms = -1; // the device is gone from this bus time on
    // A device that vanished comes back this long after, with the same serial and
    // parameters and a fresh state (output off, initial rate, empty buffer); clients that
    // had it open before stay cut off, as after a real replug. Negative: never.
    double replug_after_ms = -1;
    uint32_t short_reply_length = 8; // bytes a short_reply fault delivers
    double late_reply_ms = 350;      // a late_reply fault's delay (the client waits 400 ms)
    bool record_samples = true;      // false: samples are only counted (long soaks)
    // false: no events, commands, transfers or samples are kept, only the counters:
    // memory stays flat over a run of any length (the tool; play observers see samples).
    bool record_history = true;
    std::vector<fault> faults;
};

// Results for the usbdevfs handler.
struct urb_outcome {
    int error = 0; // 0, or the errno the URB ends with (EPIPE, ENODEV, ...)
    uint32_t actual_length = 0;
    std::vector<uint8_t> data; // for IN transfers
};

enum class data_state { taken, held, failed };

// Told of every sample the device plays, in the order played (played_ns and
// output_enabled set), also when the record keeps no samples: the tool's picture and
// table, and whatever else follows the beam, subscribe here. Called under the model's
// lock on whichever thread brought the model up to date: keep it quick and do not call
// back into the model.
class play_observer {
  public:
    virtual void sample_played(const sample_event &sample) = 0;
    // The host flushed when everything it had sent had played already: the last sample
    // played ended a frame (one still in the ring buffer has frame_end set instead).
    virtual void frame_ended() {}

  protected:
    ~play_observer() = default;
};

// Who made a call: one open of the device node (0 for a caller that opened nothing).
using client_id = uint64_t;

class device_model {
  public:
    device_model(device_config config, clock_type::time_point epoch);
    // Nanoseconds since the epoch, from a source of the caller's (monotonic).
    using time_source = std::function<int64_t()>;
    device_model(device_config config, time_source now);
    device_model(const device_model &) = delete;
    device_model &operator=(const device_model &) = delete;

    // The configuration it was made with (faults added later included; read it while
    // no fault is being added).
    const device_config &config() const { return config_; }
    int64_t now_ns() const;

    // A copy of the record, brought up to the present time first.
    device_record snapshot();
    // Calls `predicate` on the record (brought up to date) until it returns true or
    // `timeout` passes; returns whether it held. `predicate` runs under the model's lock:
    // keep it short and do not call back into the model.
    bool wait_until(const std::function<bool(const device_record &)> &predicate,
                    std::chrono::milliseconds timeout);

    // Plays what is due by now (observers hear of it); other calls do so too.
    void catch_up();
    // Adds an observer, before the client starts; it must outlive the model's use.
    void add_play_observer(play_observer *observer);
    // Brings the model up to now, tells the observers nothing more from then on and
    // returns the record of that moment, which counts exactly what they were told.
    device_record detach_play_observers();

    // Changes while running, from any thread.
    void set_playback(playback_mode mode, double speed = 1.0);
    void vanish(); // the device is gone from now on
    // One more fault, counted from the occurrences still to come.
    void add_fault(const fault &added);

    // --- called by the usbdevfs handler ---
    bool is_vanished();
    // Whether the device is gone for `client`: vanished now, or opened by it before the
    // device last came back.
    bool is_vanished(client_id client);
    void client_opened(client_id client = 0);
    // Releases what the client held.
    void client_closed(client_id client = 0);
    // 0 or an errno (EBUSY when another client holds it).
    int claim_interface(uint32_t interface_number, client_id client = 0);
    int release_interface(uint32_t interface_number, client_id client = 0);
    int set_interface(uint32_t interface_number, uint32_t alt_setting, client_id client = 0);
    // Whether a URB of `client` on `endpoint` may go ahead: EBUSY when the endpoint's
    // interface is claimed by another client, else 0.
    int endpoint_access(uint8_t endpoint, client_id client);
    // GET_DESCRIPTOR(string) for `index`, at most `max_length` bytes.
    urb_outcome read_string_descriptor(uint8_t index, uint16_t language, uint16_t max_length);
    // A URB on the command endpoint.
    urb_outcome command_write(const uint8_t *bytes, uint32_t length);
    // A URB on the reply endpoint: nullopt while there is no reply to give (held).
    std::optional<urb_outcome> reply_read(uint32_t max_length);
    // A data URB: submitted once, then offered again while held. `transfer` is the index
    // that `data_submit` returned in `*transfer`.
    // `behind_held`: an earlier data URB is still held, so this one may not overtake it.
    data_state data_submit(const uint8_t *bytes, uint32_t length, uint32_t *transfer, int *error,
                           bool behind_held = false);
    data_state data_retry(uint32_t transfer, const uint8_t *bytes, uint32_t length, int *error);
    void data_discarded(uint32_t transfer);
    // Another URB on an endpoint the device does not have, or a wrong direction.
    int unknown_endpoint(uint8_t endpoint);

  private:
    void advance_locked(int64_t now);
    // Plays what is due by `now` (no vanish check).
    void play_due_locked(int64_t now);
    void play_locked(int64_t at);
    bool fault_due_locked(fault_kind kind, int subject);
    void vanish_locked(int64_t now);
    void check_return_locked(int64_t now);
    bool stale_locked(client_id client) const;
    void check_vanish_time_locked(int64_t now);
    void end_stream_locked(int64_t now);
    void clear_ring_locked();
    void take_locked(uint32_t transfer, const uint8_t *bytes, uint32_t length, int64_t now);
    transfer_event &transfer_locked(uint32_t transfer);
    int interface_busy_locked(uint32_t interface_number, client_id client) const;
    void add_event_locked(int64_t now, event_kind kind, uint32_t value = 0, int error = 0);
    std::vector<uint8_t> answer_locked(const uint8_t *bytes, uint32_t length, uint32_t *value);

    device_config config_; // faults grow through add_fault; the rest stays
    const clock_type::time_point epoch_;
    time_source time_source_; // empty: the steady clock since epoch_
    std::mutex mutex_;
    std::condition_variable changed_;
    device_record record_;
    std::vector<uint32_t> fault_seen_; // matching occurrences so far, per config fault

    // Device state.
    uint8_t output_ = 0;
    uint32_t ilda_rate_;
    playback_mode mode_;
    double speed_;
    bool stream_live_ = false; // output enabled and no clear or close since
    std::optional<client_id> claimed_by_[2];
    uint32_t alt_setting_ = 0;
    std::optional<std::vector<uint8_t>> pending_reply_;
    size_t pending_reply_command_ = 0; // index into record_.commands (with history)
    uint8_t pending_reply_code_ = 0;
    int64_t pending_reply_due_ = 0;   // a late reply is held until then
    bool flush_seen_ = false;         // the host said its content ends with what it has sent
    transfer_event scratch_transfer_; // stands for the transfer without history
    std::vector<play_observer *> observers_;

    // Ring buffer: the samples waiting, in order; with recorded samples the first of them
    // is record_.samples[ring_first_].
    std::deque<sample_event> ring_;
    size_t ring_first_ = 0;
    play_clock clock_;         // real-time playback's pace
    bool dry_pending_ = false; // the buffer emptied; dry (drain or underrun) if still so when due
    int64_t last_advance_ns_ = 0;
    bool vanish_time_passed_ = false; // vanish_after_ms has struck (once)
    int64_t vanished_ns_ = 0;
    uint64_t generation_ = 0; // times the device came back
    std::map<client_id, uint64_t> client_generation_;
};

} // namespace glintraven_virtual
