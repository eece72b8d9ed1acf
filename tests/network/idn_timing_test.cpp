// glintraven_idn against real time: a sender that falls silent turns the output dark on
// time while others flood the receiver; a reader that does not read blocks the writes,
// late wave samples are dropped oldest first and the network is still answered; a stop
// that comes as the reader goes is a normal end; and a real ILDA show sent as IDN frames
// plays through glintraven_stdin on the virtual GlintRaven whole and in order, mapped as
// the receiver documents it, its last frame with the output on to its end.
#include "idn_test_sender.h"
#include "ilda_section_reader.h"
#include "network_stream_lines.h"
#include "real_ilda_files.h"
#include "retry_until.h"
#include "virtual_harness.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using glintraven_virtual::child_process;
using steady = std::chrono::steady_clock;

namespace {
std::vector<test_point> small_frame() {
    return {{0, 0, 0, 0, 0, 0}, {1000, 1000, 255, 255, 255, 0}, {2000, 0, 255, 0, 0, 0}};
}

// Two flooders send requests as fast as they can (bounded in count and time, loopback
// only) from the moment a sender falls silent, from inside the allow list or outside it:
// the sender's stream still ends after the 1 s of silence, read from the receiver's
// output, and long before the flood would have ended.
void dark_on_time_under_flood(const std::vector<std::string> &arguments) {
    uint16_t port = free_udp_port();
    auto receiver = start_receiver(port, arguments);
    udp_peer sender(port);
    sample_format format = format_xy16_rgb8();
    // Wave samples, played once: the output stays small while the test watches it.
    channel_message_fields wave = wave_fields(format, small_frame(), 100);
    // The silence is timed from the datagram's arrival, which comes after this and before
    // e=1 is read: timed from here, the darkness can never come before 1 s.
    steady::time_point last = steady::now();
    sender.send(idn_packet(0x40, 0, sender.next_sequence(), channel_message(wave)));
    ASSERT_TRUE(receiver->wait_for_stdout("e=1\n", 2s));

    constexpr auto flood_time = 6s;
    constexpr long flood_count = 20'000'000;
    std::atomic<bool> dark{false};
    std::atomic<long> sent{0};
    auto flood = [&](const char *address, bytes datagram) {
        udp_peer flooder(port, 0, address);
        for (long i = 0; i < flood_count && !dark.load() && steady::now() - last < flood_time;
             ++i) {
            flooder.send(datagram);
            sent.fetch_add(1, std::memory_order_relaxed);
        }
    };
    // One asks for scans, the other sends channel messages that the owner's stream refuses.
    std::thread scans(flood, "127.0.0.7", idn_packet(0x10, 0, 1));
    std::thread others(flood, "127.0.0.8", idn_packet(0x40, 0, 1, channel_message(wave)));
    bool went_dark = receiver->wait_for_stdout("e=0\n", flood_time);
    auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - last);
    dark.store(true);
    scans.join();
    others.join();
    ASSERT_TRUE(went_dark) << "still lit after the flood of " << sent.load() << " datagrams";
    EXPECT_GE(delay.count(), 1000);
    // The rule is 1 s; the bound leaves room for a loaded machine, and is far below the
    // flood's length.
    EXPECT_LE(delay.count(), 2500) << sent.load() << " datagrams in the flood";
    EXPECT_GT(sent.load(), 10000);
    receiver->send_signal(SIGTERM);
    EXPECT_EQ(receiver->wait(10s).shell_status(), 0);
    std::string err = receiver->stderr_text();
    EXPECT_NE(err.find("  timeouts: 1\n"), std::string::npos) << err;
    // Dark at once: e=0 first, then the blanked sample and f.
    std::vector<std::string> lines = lines_of(receiver->stdout_text());
    auto off = std::find(lines.begin(), lines.end(), "e=0");
    ASSERT_LT(off + 2, lines.end());
    EXPECT_EQ(*(off + 1), expected_sample_line(2000, 0, 0));
    EXPECT_EQ(*(off + 2), "f");
}

TEST(idn_timeout, a_silent_sender_goes_dark_on_time_while_two_others_flood) {
    struct flood_case {
        const char *name;
        std::vector<std::string> arguments;
    };
    for (const flood_case &c :
         std::vector<flood_case>{{"flooders that take part", {}},
                                 {"flooders outside the allow list", {"--allow", "127.0.0.1"}}}) {
        SCOPED_TRACE(c.name);
        dark_on_time_under_flood(c.arguments);
    }
}

// The receiver with its standard output on a pipe that the test reads only when it likes
// (the harness hands the read end over), so that a reader can stop reading (and the pipe
// fill) or close its end while the receiver writes. Returns once it listens.
struct piped_receiver {
    child_process child;
    int out = -1;

    piped_receiver(uint16_t port, const std::vector<std::string> &more)
        : child(receiver_argv(port, more), caller_reads_stdout()) {
        out = child.take_stdout();
        if (out < 0 || !child.wait_for_stderr("listening on", 10s)) {
            throw std::runtime_error("the receiver did not start: " + child.stderr_text());
        }
    }
    ~piped_receiver() { close_output(); }
    piped_receiver(const piped_receiver &) = delete;
    piped_receiver &operator=(const piped_receiver &) = delete;

    static std::vector<std::string> receiver_argv(uint16_t port,
                                                  const std::vector<std::string> &more) {
        std::vector<std::string> argv = {GLINTRAVEN_IDN_PROGRAM, "-p", std::to_string(port)};
        argv.insert(argv.end(), more.begin(), more.end());
        return argv;
    }
    static glintraven_virtual::spawn_options caller_reads_stdout() {
        glintraven_virtual::spawn_options options;
        options.input = glintraven_virtual::stdin_source::null;
        options.stdout_to_caller = true;
        return options;
    }
    std::string err() const { return child.stderr_text(); }
    // The reader goes away.
    void close_output() {
        if (out >= 0) {
            close(out);
            out = -1;
        }
    }
    // Sends `signal_number` and waits for the end.
    glintraven_virtual::exit_status stop(int signal_number) {
        child.send_signal(signal_number);
        return child.wait(10s);
    }
    // Waits until the output pipe, which nobody reads, is full: the receiver's next write
    // does not fit (what it writes at a time is far less than 512 bytes).
    bool wait_until_full() {
        const int size = fcntl(out, F_GETPIPE_SZ);
        return size > 0 && glintraven_test::retry_until(
                               [&] {
                                   int queued = 0;
                                   return ioctl(out, FIONREAD, &queued) == 0 && queued > size - 512;
                               },
                               10s, 5ms);
    }
    // Reads what is there within `timeout`.
    std::string read_for(std::chrono::milliseconds timeout) {
        std::string text;
        auto end = steady::now() + timeout;
        char buffer[65536];
        while (steady::now() < end) {
            pollfd waiting{out, POLLIN, 0};
            if (poll(&waiting, 1, 20) > 0) {
                ssize_t n = read(out, buffer, sizeof buffer);
                if (n <= 0) {
                    break;
                }
                text.append(buffer, static_cast<size_t>(n));
            }
        }
        return text;
    }
};

TEST(idn_backpressure, a_blocked_reader_drops_the_oldest_wave_samples_and_the_network_answers) {
    uint16_t port = free_udp_port();
    piped_receiver receiver(port, {"--latency", "100", "-r", "100000"});
    udp_peer sender(port);
    sample_format format = format_xy16_rgb8();
    // 2 s of wave data at 20000 samples per second, chunks of 100, each sample numbered
    // by its x. Nobody reads the output for the first second; then a reader of its own
    // reads as fast as the receiver writes, so that what waited drains at once (a reader
    // slower than that would let it age past the latency, and more be dropped as late).
    std::string text;
    std::vector<long> ping_ms;
    int sample_number = 0;
    int reading_from = -1; // the samples sent when the reader began
    std::atomic<bool> sending{true};
    std::thread reader;
    steady::time_point start = steady::now();
    for (int chunk = 0; chunk < 400; ++chunk) {
        std::vector<test_point> points;
        for (int i = 0; i < 100; ++i, ++sample_number) {
            points.push_back({static_cast<int16_t>(sample_number - 32768 + 0), 0, 255, 0, 0, 0});
        }
        sender.send(wave_datagram(&sender, format, points, 5000));
        if (chunk % 50 == 25) {
            udp_peer pinger(port);
            steady::time_point sent = steady::now();
            pinger.send(idn_packet(0x08, 0, 1, {1, 2, 3}));
            EXPECT_TRUE(pinger.receive(500ms));
            ping_ms.push_back(static_cast<long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - sent)
                    .count()));
        }
        std::this_thread::sleep_until(start + (chunk + 1) * 5ms);
        if (reading_from < 0 && steady::now() - start >= 1s) {
            reading_from = sample_number;
            reader = std::thread([&] {
                while (sending.load()) {
                    text += receiver.read_for(20ms);
                }
            });
        }
    }
    sending.store(false);
    if (reader.joinable()) {
        reader.join();
    }
    text += receiver.read_for(500ms);
    receiver.child.send_signal(SIGTERM);
    text += receiver.read_for(500ms);
    EXPECT_EQ(receiver.child.wait(10s).shell_status(), 0);
    for (long ms : ping_ms) {
        EXPECT_LT(ms, 100) << "a ping waited behind the blocked output";
    }

    // The samples written: in the order sent, with one gap where the late ones went.
    std::vector<long> numbers;
    for (const std::string &line : sample_lines(text)) {
        std::string x = line.substr(2, line.find(',') - 2);
        numbers.push_back(std::stol(x));
    }
    ASSERT_GT(numbers.size(), 1000u);
    numbers.pop_back(); // the darkness at the end
    // x is mapped onto 0..4095: sample n lands on n * 4095 / 65535 (rounded down), so
    // numbers only need to increase, never go back.
    size_t gaps = 0;
    long after_gap = -1;
    std::string gaps_seen;
    for (size_t i = 1; i < numbers.size(); ++i) {
        ASSERT_GE(numbers[i], numbers[i - 1]) << "sample " << i << " went back";
        if (numbers[i] - numbers[i - 1] > 2) {
            ++gaps;
            after_gap = numbers[i];
            gaps_seen += " " + std::to_string(numbers[i - 1]) + "-" + std::to_string(numbers[i]);
        }
    }
    EXPECT_EQ(gaps, 1u) << "gaps in x:" << gaps_seen;
    // What follows the gap is what was no older than the 100 ms latency (2000 samples) when
    // reading began (50 ms either side for the timing).
    ASSERT_GT(reading_from, 0);
    EXPECT_GE(after_gap, (reading_from - 3000) * 4095 / 65535) << gaps_seen;
    EXPECT_LE(after_gap, (reading_from - 1000) * 4095 / 65535) << gaps_seen;
    std::string err = receiver.err();
    size_t at = err.rfind("wave samples dropped as late: ");
    ASSERT_NE(at, std::string::npos) << err;
    long long dropped = std::stoll(err.substr(at + 30));
    EXPECT_GT(dropped, 10000); // most of the blocked second
    EXPECT_EQ(dropped + static_cast<long long>(sample_lines(text).size()) - 1, 40000);
    EXPECT_NE(err.find("  datagrams: 408\n"), std::string::npos) << err; // 400 + 8 pings
}

TEST(idn_backpressure, frames_waiting_behind_a_blocked_reader_are_replaced_by_the_newest) {
    uint16_t port = free_udp_port();
    piped_receiver receiver(port, {});
    udp_peer sender(port);
    sample_format format = format_xy16_rgb8();
    auto frame_of = [](int16_t mark) {
        return std::vector<test_point>{{mark, 0, 255, 0, 0, 0}, {mark, 100, 255, 0, 0, 0}};
    };
    // The first frame repeats until the pipe is full; three more come while it is.
    sender.send(frame_datagram(&sender, format, frame_of(1000), 100));
    ASSERT_TRUE(receiver.wait_until_full());
    for (int16_t mark : std::array<int16_t, 3>{2000, 3000, 4000}) {
        sender.send(frame_datagram(&sender, format, frame_of(mark), 100));
        std::this_thread::sleep_for(20ms);
    }
    std::string text = receiver.read_for(300ms);
    receiver.child.send_signal(SIGTERM);
    text += receiver.read_for(500ms);
    receiver.child.wait(10s);
    std::vector<std::string> marks; // the x of each pass, in order, repeats folded
    for (const std::string &line : sample_lines(text)) {
        std::string x = line.substr(2, line.find(',') - 2);
        if (marks.empty() || marks.back() != x) {
            marks.push_back(x);
        }
    }
    std::string first = expected_sample_line(1000, 0, 65535).substr(2, 4);
    std::string newest = expected_sample_line(4000, 0, 65535).substr(2, 4);
    ASSERT_GE(marks.size(), 2u) << text.substr(0, 200);
    EXPECT_EQ(marks[0], first);
    EXPECT_EQ(marks[1], newest); // the two between were never played
    std::string err = receiver.err();
    EXPECT_NE(err.find("  frames replaced before playing: 2\n"), std::string::npos) << err;
}

TEST(idn_backpressure, a_stop_ends_even_a_write_nobody_takes_and_a_gone_reader_ends_it) {
    uint16_t port = free_udp_port();
    {
        piped_receiver receiver(port, {});
        udp_peer sender(port);
        sample_format format = format_xy16_rgb8();
        // A repeating frame fills the pipe, which nobody reads: the write blocks.
        sender.send(frame_datagram(&sender, format, small_frame(), 1000));
        ASSERT_TRUE(receiver.wait_until_full());
        steady::time_point stopped = steady::now();
        glintraven_virtual::exit_status status = receiver.stop(SIGTERM);
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - stopped);
        EXPECT_LT(took.count(), 3000);
        EXPECT_EQ(status.shell_status(), 1);
        EXPECT_NE(receiver.err().find("writing the stream failed"), std::string::npos)
            << receiver.err();
    }
    {
        piped_receiver receiver(port, {});
        // The front end went away while no sender streamed: the receiver ends at once.
        receiver.close_output();
        steady::time_point gone = steady::now();
        glintraven_virtual::exit_status status = receiver.child.wait(10s);
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - gone);
        EXPECT_LT(took.count(), 1000);
        EXPECT_EQ(status.shell_status(), 1);
        EXPECT_NE(receiver.err().find("the reader of the stream has gone"), std::string::npos)
            << receiver.err();
    }
}

// Ctrl+C in a terminal stops the receiver and its reader together: the reader may be gone
// by the time the receiver ends, and it still ends as asked, with status 0.
TEST(idn_backpressure, a_stop_signal_that_comes_as_the_reader_goes_ends_with_status_0) {
    uint16_t port = free_udp_port();
    piped_receiver receiver(port, {});
    receiver.close_output();
    EXPECT_EQ(receiver.stop(SIGINT).shell_status(), 0) << receiver.err();
    EXPECT_EQ(receiver.err().find("has gone"), std::string::npos) << receiver.err();
}

// The frames of an ILDA file as the test sends them, and the sample lines the receiver
// should write for each, by its documented mapping (computed by the test sender, not by
// the ILDA player's code).
struct show_frame {
    std::vector<test_point> points;
    std::vector<std::string> lines;
};

std::vector<show_frame> read_show(const std::string &path) {
    std::vector<show_frame> show;
    FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        ADD_FAILURE() << "cannot open " << path;
        return show;
    }
    ilda_reader reader;
    start_ilda_reader(&reader, file, path.c_str());
    std::vector<ilda_point> points;
    while (read_ilda_section(&reader, &points) != ilda_section::end) {
        if (points.empty()) {
            continue;
        }
        show_frame frame;
        for (const ilda_point &point : points) {
            // A blanked point goes out black, as a sender does.
            uint8_t r = point.blanked ? 0 : point.red;
            uint8_t g = point.blanked ? 0 : point.green;
            uint8_t b = point.blanked ? 0 : point.blue;
            frame.points.push_back({point.x, point.y, r, g, b, 0});
        }
        frame.lines = expected_lines(format_xy16_rgb8(), frame.points);
        show.push_back(frame);
        points.clear();
    }
    std::fclose(file);
    return show;
}

// Whether `lines` stand whole, one after the other, among the samples from *from on; when
// they do, *from moves past them.
bool played_whole(const std::vector<glintraven_virtual::sample_event> &samples,
                  const std::vector<std::string> &lines, size_t *from) {
    for (size_t at = *from; at + lines.size() <= samples.size(); ++at) {
        size_t i = 0;
        while (i < lines.size() && sample_line_text(samples[at + i]) == lines[i]) {
            ++i;
        }
        if (i == lines.size()) {
            *from = at + lines.size();
            return true;
        }
    }
    return false;
}

TEST(idn_end_to_end, an_ilda_show_as_idn_frames_plays_whole_and_in_order_on_the_device) {
    REQUIRE_REAL_ILDA_FILES();
    std::vector<show_frame> show = read_show(real_ilda_path("show-format5-12frames.ild"));
    ASSERT_EQ(show.size(), 12u);
    uint16_t port = free_udp_port();
    glintraven_virtual::virtual_bus bus({glintraven_virtual::device_config{}});
    glintraven_virtual::spawn_options options;
    options.input = glintraven_virtual::stdin_source::null;
    options.own_process_group = true;
    child_process pipeline = glintraven_virtual::spawn_under(bus,
                                                             {"sh", "-c",
                                                              std::string(GLINTRAVEN_IDN_PROGRAM) +
                                                                  " -p " + std::to_string(port) +
                                                                  " | " + GLINTRAVEN_STDIN_PROGRAM},
                                                             options);
    ASSERT_TRUE(pipeline.wait_for_stderr("listening on", 10s)) << pipeline.stderr_text();
    ASSERT_TRUE(pipeline.wait_for_stdout("Setting ILDA rate worked: 30000 pps", 10s))
        << pipeline.stdout_text() << pipeline.stderr_text();
    udp_peer sender(port);
    sample_format format = format_xy16_rgb8();
    // Each frame is sent once the one before has played whole on the device, as a show
    // moves on while its frames repeat.
    size_t searched = 0; // the samples played before that are no pass of the frame sent last
    for (const show_frame &frame : show) {
        // Timed first sample to last at 30000 per second.
        auto duration = static_cast<uint32_t>((frame.points.size() - 1) * 1000000 / 30000);
        sender.send(frame_datagram(&sender, format, frame.points, duration));
        ASSERT_TRUE(glintraven_test::retry_until(
            [&] { return played_whole(bus.device(0).snapshot().samples, frame.lines, &searched); },
            10s))
            << "frame " << (&frame - show.data()) << " did not play";
    }
    sender.send(idn_packet(0x44, 0, sender.next_sequence())); // close
    ASSERT_TRUE(pipeline.wait_for_stdout("Flush done", 10s)) << pipeline.stdout_text();
    pipeline.send_signal(SIGINT);
    pipeline.wait(10s);

    glintraven_virtual::device_record record = bus.device(0).snapshot();
    ASSERT_FALSE(record.outputs_set.empty());
    EXPECT_NE(std::find(record.outputs_set.begin(), record.outputs_set.end(), 1),
              record.outputs_set.end());
    EXPECT_EQ(record.outputs_set.back(), 0);
    ASSERT_FALSE(record.samples.empty());
    // The last sample: blanked, where the show ended.
    const glintraven_virtual::sample_event &last = record.samples.back();
    EXPECT_EQ(last.a | last.b | last.c | last.d, 0);
    // Everything before it: whole passes of the frames, in order, each frame at least once.
    size_t at = 0;
    size_t enabled_frames = 0;
    size_t last_pass = 0;
    for (size_t f = 0; f < show.size(); ++f) {
        const std::vector<std::string> &lines = show[f].lines;
        size_t passes = 0;
        bool enabled = false;
        while (at + lines.size() <= record.samples.size() - 1) {
            bool whole = true;
            for (size_t i = 0; i < lines.size() && whole; ++i) {
                whole = sample_line_text(record.samples[at + i]) == lines[i];
            }
            if (!whole) {
                break;
            }
            enabled = enabled || record.samples[at].output_enabled;
            last_pass = at;
            at += lines.size();
            ++passes;
        }
        EXPECT_GE(passes, 1u) << "frame " << f << " at sample " << at;
        enabled_frames += enabled ? 1 : 0;
    }
    EXPECT_EQ(at, record.samples.size() - 1) << "samples that are no whole pass of a frame";
    EXPECT_EQ(enabled_frames, show.size()) << "every frame shown with the output enabled";
    // The show's end is not lost: the last pass of the last frame, and the blanked sample
    // after it, play with the output on; it goes off only after them.
    for (size_t i = last_pass; i < record.samples.size(); ++i) {
        ASSERT_TRUE(record.samples[i].output_enabled)
            << "sample " << i << " of " << record.samples.size() << " played with the output off";
    }
}
} // namespace
