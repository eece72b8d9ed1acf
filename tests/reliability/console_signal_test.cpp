// Console signals, sent for real to glintraven_stdin on a virtual GlintRaven. SIGINT,
// SIGTERM and SIGHUP end the stream after the line being processed and run the whole
// shutdown, within a bound, wherever the program waits: on standard input, on a transfer
// that a full device holds, or in a flush waiting for the device to play out; a packet the
// device held back when the request came counts as not sent. SIGQUIT keeps its default
// and ends the program at once.
#include "front_end_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <sys/resource.h>
#include <thread>

using namespace glintraven_test;
using namespace std::chrono_literals;

namespace {
enum class waiting_place { standard_input, held_transfer, flush };

constexpr auto shutdown_bound = 1500ms;
constexpr uint32_t ring_capacity = 128;
constexpr uint32_t packet_samples = 64;

// A device whose ring buffer holds two packets and plays nothing, so the third packet
// is held and a flush never ends by itself.
device_config full_device() {
    device_config config;
    config.ringbuffer_sample_count = ring_capacity;
    config.bulk_packet_sample_count = packet_samples;
    config.playback = playback_mode::stuck;
    return config;
}

// Starts the program with a stream that leaves it waiting at `place`, and returns once
// it waits there. Lines after the waiting point must never be processed.
std::string stream_for(waiting_place place) {
    switch (place) {
    case waiting_place::standard_input:
        return "r=20000\n";
    case waiting_place::held_transfer:
        return "r=20000\n" + sample_lines(3 * packet_samples) + "p=late\n";
    case waiting_place::flush:
        return "r=20000\n" + sample_lines(10) + "f\np=late\n";
    }
    return {};
}

// Waits until the program waits at `place`.
bool wait_until_waiting(virtual_bus &bus, child_process &child, waiting_place place) {
    switch (place) {
    case waiting_place::standard_input:
        return child.wait_for_stdout("Setting ILDA rate worked: 20000 pps\n", 10s);
    case waiting_place::held_transfer:
        return bus.device(0).wait_until(holding_a_transfer(), 10s);
    case waiting_place::flush: {
        // The reply to the flush's first free-count poll was read (setup made one poll
        // before); a moment later the program sleeps until the next poll, the longest
        // way to notice the request.
        auto first_poll_answered = [](const device_record &record) {
            auto polls = record.commands_with(command_code::get_ringbuffer_empty_sample_count);
            return polls.size() >= 2 && polls[1].reply_length > 0;
        };
        bool polled = child.wait_for_stdout("Flushing...\n", 10s) &&
                      bus.device(0).wait_until(first_poll_answered, 10s);
        std::this_thread::sleep_for(100ms);
        return polled;
    }
    }
    return false;
}

struct signalled_run {
    std::optional<std::chrono::milliseconds> elapsed; // from the signal to the end
    exit_status status;
};

// Starts the program on `bus` with the stream for `place`, waits until it waits there,
// sends `signal_number` and waits for the end. The pipe stays open: the program must not
// see the end of its input.
signalled_run signal_while_waiting(virtual_bus &bus, child_process &child, waiting_place place,
                                   int signal_number) {
    EXPECT_TRUE(wait_until_waiting(bus, child, place))
        << child.stdout_text() << child.stderr_text();
    auto sent = std::chrono::steady_clock::now();
    child.send_signal(signal_number);
    auto elapsed = time_to_end(child, sent, 10s);
    return {elapsed, child.wait(1s)};
}

class console_signal : public testing::TestWithParam<std::tuple<int, waiting_place>> {
  protected:
    void SetUp() override {
        // A signal that dumps core must not leave core files behind.
        rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
    }
};

TEST_P(console_signal, ends_after_the_current_line_with_the_whole_shutdown) {
    auto [signal_number, place] = GetParam();
    device_config config = full_device();
    virtual_bus bus({config});
    child_process child = spawn_under(bus, {front_end()}, input_text(stream_for(place), true));
    auto [elapsed, status] = signal_while_waiting(bus, child, place, signal_number);
    ASSERT_TRUE(elapsed.has_value()) << "still running 10 s after the signal";
    EXPECT_LE(elapsed->count(), shutdown_bound.count());
    EXPECT_FALSE(status.signaled) << "killed by signal " << status.signal;
    EXPECT_EQ(status.code, 0);

    std::string stream_stdout = "Setting ILDA rate worked: 20000 pps\n";
    std::string stream_stderr;
    switch (place) {
    case waiting_place::standard_input:
        break;
    case waiting_place::held_transfer:
        // The held packet is given up and counted as not sent; the two before it wait
        // in the device.
        stream_stderr = leftover_warning(packet_samples, ring_capacity, 0);
        break;
    case waiting_place::flush:
        stream_stdout += "Flushing...\nFlush done\n";
        stream_stderr = leftover_warning(0, ring_capacity, ring_capacity - 10);
        break;
    }
    // A flush polls once a second: it may print one "still flushing..." before it
    // notices the request.
    int polls = 0;
    std::string out = erase_all(child.stdout_text(), "still flushing...\n", &polls);
    EXPECT_LE(polls, 1);
    EXPECT_EQ(out, setup_stdout(config) + stream_stdout + shutdown_stdout);
    EXPECT_EQ(without_libusb_log(child.stderr_text()), stream_stderr);

    device_record record = bus.device(0).snapshot();
    if (place == waiting_place::held_transfer) {
        EXPECT_EQ(record.samples_received, ring_capacity)
            << "the given-up packet arrived after all";
        EXPECT_GE(record.timeouts, 1u);
    }
    // What the device held was cleared, never played.
    const uint64_t held = place == waiting_place::held_transfer ? ring_capacity
                          : place == waiting_place::flush       ? 10
                                                                : 0;
    EXPECT_EQ(record.samples_cleared, held);
    EXPECT_EQ(record.samples_played, 0u);
    // Output disabled and buffer cleared on the way out.
    ASSERT_FALSE(record.outputs_set.empty());
    EXPECT_EQ(record.outputs_set.back(), 0);
    EXPECT_EQ(record.commands.back().code, command_code::clear_ringbuffer);
}

std::string case_name(const testing::TestParamInfo<std::tuple<int, waiting_place>> &info) {
    auto [signal_number, place] = info.param;
    const char *places[] = {"on_stdin", "in_held_send", "in_flush"};
    return std::string(sigabbrev_np(signal_number)) + "_" + places[static_cast<int>(place)];
}

INSTANTIATE_TEST_SUITE_P(, console_signal,
                         testing::Combine(testing::Values(SIGINT, SIGTERM, SIGHUP),
                                          testing::Values(waiting_place::standard_input,
                                                          waiting_place::held_transfer,
                                                          waiting_place::flush)),
                         case_name);

// The stop request gives up a packet that the device holds back: its samples were never
// taken, so the shutdown counts them as not sent, and they alone are reason enough for
// the warning.
struct abandoned_case {
    const char *name;
    uint32_t packet;
    std::string stream;
    std::string leftover; // the warning
};

void PrintTo(const abandoned_case &c, std::ostream *os) {
    *os << c.name;
}

class abandoned_packet : public testing::TestWithParam<abandoned_case> {};

TEST_P(abandoned_packet, counts_as_not_sent) {
    const abandoned_case &c = GetParam();
    device_config config;
    config.playback = playback_mode::stuck;
    config.ringbuffer_sample_count = 64;
    config.bulk_packet_sample_count = c.packet;
    virtual_bus bus({config});
    child_process child = spawn_under(bus, {front_end()}, input_text("r=20000\n" + c.stream, true));
    auto [elapsed, status] = signal_while_waiting(bus, child, waiting_place::held_transfer, SIGINT);
    ASSERT_TRUE(elapsed.has_value()) << "still running 10 s after the signal";
    EXPECT_FALSE(status.signaled) << "killed by signal " << status.signal;
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(without_libusb_log(child.stderr_text()), c.leftover);
    EXPECT_TRUE(child.stdout_text().ends_with(shutdown_stdout)) << child.stdout_text();
}

INSTANTIATE_TEST_SUITE_P(
    , abandoned_packet,
    testing::Values(
        // A packet larger than the ring buffer is never taken: the buffer stays empty.
        abandoned_case{"whole_packet_alone", 128, sample_lines(128), leftover_warning(128, 64, 64)},
        // The short packet of a flush, held behind a full ring buffer.
        abandoned_case{"flush_send", 64,
                       sample_lines(64) + sample_lines(3, first_sample(64)) + "f\n",
                       leftover_warning(3, 64, 0)}),
    [](const auto &case_info) { return std::string(case_info.param.name); });

class quit_signal : public console_signal {};

// SIGQUIT is the way out of a program that hangs: default action, no shutdown.
TEST_P(quit_signal, ends_the_program_at_once) {
    auto [signal_number, place] = GetParam();
    virtual_bus bus({full_device()});
    child_process child = spawn_under(bus, {front_end()}, input_text(stream_for(place), true));
    auto [elapsed, status] = signal_while_waiting(bus, child, place, signal_number);
    ASSERT_TRUE(elapsed.has_value());
    EXPECT_LE(elapsed->count(), shutdown_bound.count());
    EXPECT_TRUE(status.signaled);
    EXPECT_EQ(status.signal, SIGQUIT);
    EXPECT_EQ(child.stdout_text().find("===Ending==="), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(, quit_signal,
                         testing::Combine(testing::Values(SIGQUIT),
                                          testing::Values(waiting_place::standard_input,
                                                          waiting_place::held_transfer)),
                         case_name);
} // namespace
