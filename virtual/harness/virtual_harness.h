#pragma once
// Harness for tests and benchmarks that drive real programs against virtual GlintRavens.
//
//   #include "virtual_harness.h"
//   using namespace glintraven_virtual;
//
//   device_config config;                       // defaults: firmware 2.3, packet 64,
//   config.playback = playback_mode::stuck;     // rate max 30000, dac 0..4095, ring 4096
//   config.faults = {{fault_kind::command_status, 1, command_code::get_dac_max}};
//   virtual_bus bus({config});                  // starts the testbed and its thread
//
//   child_process run = spawn_under(bus, {bin_path("glintraven_stdin")},
//                                   input_text("r=20000\ne=1\n"), /*keep_open=*/true);
//   bus.device(0).wait_until(holding_a_transfer(), 5s);  // predicate on the record
//   run.send_signal(SIGINT);
//   exit_status status = run.wait(10s);         // kills and reports at the timeout
//   status.shell_status();                      // as $? shows it: -6 from main is 250
//   without_libusb_log(run.stderr_text());      // stderr minus libusb's info lines
//   device_record record = bus.device(0).snapshot();  // commands, transfers, samples...
//
// While the child runs, from the test's thread: bus.device(i).set_playback(mode, speed),
// .vanish(), .add_fault(f); exit_status also carries the child's CPU time and peak RSS.
// For long soaks set device_config::record_samples = false: counts only, no per-sample
// record.
//
// Modules behind it:
// - model/device_model.h: device_config (parameters, playback mode, faults), the model,
//   and play_observer, told of every sample as it plays; model/device_record.h: the
//   record (device_record: events, commands, transfers, samples, counters);
//   model/device_parameters.h: the table of the parameters that get commands answer.
// - bus/virtual_bus.h: virtual_bus, one or more devices on a umockdev testbed; one bus
//   per process at a time.
// - harness/child_process.h: child_process, spawn_options, exit_status.
//
// Everything here is safe to call from the test's thread while the child runs.
#include "child_process.h"
#include "device_model.h"
#include "virtual_bus.h"

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace glintraven_virtual {

// The path of a program of this build (bin/NAME in the build folder).
std::string bin_path(const std::string &name);

// spawn_options for a child of `bus` whose standard input is `text`; with `keep_open`
// the pipe stays open after it for write_stdin and close_stdin.
spawn_options input_text(std::string text, bool keep_open = false);

// Starts argv under the bus (its preload environment added to `options`).
child_process spawn_under(const virtual_bus &bus, const std::vector<std::string> &argv,
                          spawn_options options = {});

struct run_result {
    exit_status status;
    std::string out;
    std::string err; // with libusb's log lines
};

// Runs argv under the bus with `input` on its standard input to the end (or the
// timeout, which kills it and sets status.timed_out).
run_result run_under(const virtual_bus &bus, const std::vector<std::string> &argv,
                     const std::string &input,
                     std::chrono::milliseconds timeout = std::chrono::seconds(30));

// `text` without libusb's informational log lines ("libusb: info ..."), which the front
// end's log level 3 asks for. Its warnings and errors stay, so that a comparison of the
// text fails on one, but for those that contain one of `expected`: a test that makes
// them on purpose names them ("libusb: error [submit_bulk_transfer]", say).
std::string without_libusb_log(std::string_view text,
                               const std::vector<std::string_view> &expected = {});

// Predicates for device_model::wait_until.
using record_predicate = std::function<bool(const device_record &)>;
// A data transfer is held now: submitted, not taken, not yet discarded.
record_predicate holding_a_transfer();
// At least n samples were received (taken into the ring buffer).
record_predicate samples_received_at_least(uint64_t n);
// At least n samples were played.
record_predicate samples_played_at_least(uint64_t n);
// At least n data transfers timed out (were discarded by the host while held).
record_predicate timeouts_at_least(uint64_t n);
// A command with this code was answered at least n times.
record_predicate command_seen(uint8_t code, size_t n = 1);

} // namespace glintraven_virtual
