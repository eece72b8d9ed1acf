// The program: usage, the byte-for-byte copy without stages, the untouched lines with them,
// the statuses, and output that reaches a live reader while the writer keeps its pipe open.
#include "filter_test_support.h"

#include <gtest/gtest.h>

#include "child_process.h"

#include <chrono>
#include <csignal>
#include <poll.h>
#include <pthread.h>
#include <random>
#include <unistd.h>

namespace {
using glintraven_virtual::child_process;
using glintraven_virtual::exit_status;
using glintraven_virtual::spawn_options;

TEST(filter_program, help_lists_every_option) {
    program_run run = run_filter_program({"-h"}, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.rfind("Usage: glintraven_filter", 0), 0u);
    for (const char *option : {"--swap-xy",
                               "--invert-x",
                               "--invert-y",
                               "--scale-x F",
                               "--scale-y F",
                               "--rotate DEG",
                               "--offset-x U",
                               "--offset-y U",
                               "--corners",
                               "--gain-a F",
                               "--gain-b F",
                               "--brightness",
                               "--min-a N",
                               "--min-b N",
                               "--colour-delay",
                               "--max-step N",
                               "--window",
                               "--mute",
                               "--dwell-limit",
                               "--dwell-radius",
                               "--zone-lag",
                               "--zone-margin",
                               "--zone-scanner",
                               "-c, --profile PROFILE",
                               "-m, --converter-max MAX",
                               "--print-profile",
                               "-h, --help"}) {
        EXPECT_NE(run.out.find(option), std::string::npos) << option;
    }
    const program_run long_form = run_filter_program({"--help"}, "");
    EXPECT_EQ(long_form.status, 0);
    EXPECT_TRUE(long_form.out == run.out);
}

std::string awkward_stream() {
    std::string text = "r=30000\ne=1\ns=0001,2,3,4,1,0 trailing\r\n\n\ns=99999,0,0,0,0,0\n";
    text += "# comment with \xff\xfe bytes and a NUL \0 inside\n";
    text.push_back('\0');
    text += "\nx=unknown\np=\n";
    text += "#" + std::string(65534, 'c') + "\n"; // the longest line: longer than a read
    std::mt19937 random(3);
    for (int i = 0; i < 200000; ++i) {
        text.push_back(static_cast<char>(random() % 7 == 0 ? '\n' : random() % 256));
    }
    return text + "s=1,2,3,4,1,1"; // no newline at the end
}

TEST(filter_program, without_stages_the_input_is_copied_byte_for_byte) {
    const std::string input = awkward_stream();
    program_run run = run_filter_program({}, input);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out == input) << "output differs (" << run.out.size() << " bytes of "
                                  << input.size() << ")";
    // Settings that change nothing are no stage either.
    run = run_filter_program({"--rotate", "0", "--gain-a", "1", "--max-step", "0"}, input);
    EXPECT_TRUE(run.out == input);
}

TEST(filter_program, with_stages_other_lines_pass_unchanged_and_in_order) {
    const std::string other[] = {"r=30000\n",   "e=1\n",
                                 "# c \xff\n",  "p=hello there\n",
                                 "x=unknown\n", "f trailing\n",
                                 "r=abc\n",     "e=\n",
                                 "\n",          "#" + std::string(65534, 'z') + "\n"};
    std::string input, expected_other;
    for (const std::string &line : other) {
        input += line + "s=10,20,30,40,1,0\n";
        expected_other += line;
    }
    // A last line without a newline gets one only when the delay's samples follow it.
    input += "p=last";
    expected_other += "p=last\n";
    program_run run = run_filter_program({"--invert-x", "--colour-delay", "2"}, input);
    ASSERT_EQ(run.status, 0) << run.err;
    std::string got_other;
    size_t at = 0;
    while (at < run.out.size()) {
        size_t end = run.out.find('\n', at);
        end = end == std::string::npos ? run.out.size() : end + 1;
        if (run.out.compare(at, 2, "s=") != 0) {
            got_other += run.out.substr(at, end - at);
        }
        at = end;
    }
    EXPECT_TRUE(got_other == expected_other);
    EXPECT_NE(run.out.find("s=4085,20,30,40,1,0\n"), std::string::npos);
}

TEST(filter_program, a_sample_line_that_cannot_be_made_safe_ends_with_status_1) {
    const std::string input = "r=30000\ns=1,1,1,1,1,1\ns=5000,0,0,0,0,0\ns=2,2,2,2,1,1\n";
    program_run run = run_filter_program({"--max-step", "10"}, input);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "glintraven_filter: input line 3 is not a sample line for converter "
                       "maximum 4095: it cannot be made safe\n");
    EXPECT_EQ(run.out, "r=30000\ns=1,1,1,1,1,1\n"); // what came before it is written
    // Within a larger converter range it is a sample; without a stage nothing is checked.
    EXPECT_EQ(run_filter_program({"--max-step", "10", "-m", "65535"}, input).status, 0);
    run = run_filter_program({}, input);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, input);
}

TEST(filter_program, a_line_longer_than_64_kib_ends_the_stream_with_status_1) {
    const std::string before = "r=30000\ns=1,1,1,1,1,1\n";
    const std::string longest = "p=" + std::string(65533, 'x') + "\n"; // 65536 bytes
    struct long_case {
        const char *name;
        std::string input;
        std::string out; // what comes out before the line, or all of it
        int status;
    };
    const long_case cases[] = {
        {"at the limit", before + longest + "f\n", before + longest + "f\n", 0},
        {"one byte over", before + "#" + longest + "f\n", before, 1},
        {"at the end, without a newline", before + "p=" + std::string(65535, 'x'), before, 1},
        // Refused long before the end of an endless line.
        {"without any newline", before + std::string(8 << 20, 's'), before, 1},
    };
    for (const std::vector<std::string> &arguments :
         {std::vector<std::string>{}, std::vector<std::string>{"--invert-x"}}) {
        for (const long_case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (arguments.empty() ? ", copying" : ", a stage on"));
            program_run run = run_filter_program(arguments, c.input);
            EXPECT_EQ(run.status, c.status);
            // What the lines before it become.
            const std::string expected =
                arguments.empty() ? c.out : run_filter_program(arguments, c.out).out;
            EXPECT_TRUE(run.out == expected) << run.out.size() << " bytes out";
            EXPECT_EQ(run.err, c.status == 0 ? ""
                                             : "glintraven_filter: input line 3 is longer than "
                                               "65536 bytes: it is not a line of the command "
                                               "stream\n");
        }
    }
}

TEST(filter_program, a_read_error_ends_with_status_1) {
    scratch_folder folder; // a folder as standard input: every read fails
    program_run run = run_filter_from({"--invert-x"}, folder.path);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("glintraven_filter: cannot read the input: ", 0), 0u) << run.err;
}

// Waits up to `seconds` for `wanted` bytes on `fd`.
std::string read_for(int fd, size_t wanted, int seconds) {
    std::string got;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (got.size() < wanted && std::chrono::steady_clock::now() < until) {
        pollfd readable{fd, POLLIN, 0};
        if (poll(&readable, 1, 100) > 0) {
            char buffer[4096];
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            got.append(buffer, static_cast<size_t>(n));
        }
    }
    return got;
}

// The filter's output on a pipe this test reads at its own pace and then closes itself, so
// that the filter's next write meets a reader that has gone. It is started with SIGPIPE
// blocked and ignored in this thread, as a test runner or a shell may leave them: the
// filter still starts with SIGPIPE at its default and unblocked, and a gone reader ends it.
TEST(filter_program, output_reaches_a_live_reader_and_a_gone_reader_ends_it) {
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigset_t before;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &pipe_signal, &before), 0);
    spawn_options options;
    options.close_stdin_after_text = false;
    options.stdout_to_caller = true;
    child_process filter({GLINTRAVEN_FILTER_PROGRAM, "--invert-y", "--max-step", "4095"}, options);
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &before, nullptr), 0);
    const int out = filter.take_stdout();
    ASSERT_GE(out, 0) << filter.stderr_text();

    ASSERT_TRUE(filter.write_stdin("r=30000\ns=1,1,1,1,1,1\n"));
    const std::string expected = "r=30000\ns=1,4094,1,1,1,1\n";
    EXPECT_EQ(read_for(out, expected.size(), 10), expected); // the pipe is still open

    // The reader goes away: the next write ends the filter by SIGPIPE.
    close(out);
    for (int i = 0; i < 100 && filter.write_stdin("s=2,2,2,2,1,1\n"); ++i) {
        usleep(10000);
    }
    filter.close_stdin();
    const exit_status status = filter.wait(std::chrono::seconds(10));
    ASSERT_FALSE(status.timed_out);
    EXPECT_TRUE(status.signaled && status.signal == SIGPIPE)
        << status.shell_status() << " " << filter.stderr_text();
}
} // namespace
