// glintraven_stdin under valgrind's memcheck on a virtual GlintRaven: a stream with
// every kind of line, the longest line, which makes the line reader grow its buffer many
// times, full packets and a flush, played to its end. Memcheck must find no error and
// no leak (definite or indirect), and the program must behave as it does without it.
#include "front_end_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace glintraven_test;
using namespace std::chrono_literals;

namespace {
constexpr int memcheck_error_status = 97;

std::string read_file(const std::string &path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(memcheck, finds_no_error_and_no_leak_in_a_whole_run) {
    device_config config;
    config.playback = playback_mode::instant;
    virtual_bus bus({config});
    const std::string log = testing::TempDir() + "memcheck." + std::to_string(getpid()) + ".log";
    // The comment is the longest line there is (65536 characters with its newline): the
    // buffer grows from 256 bytes to the limit.
    const std::string input = "r=20000\ne=1\n# comment\np=start\n" + sample_lines(1000) + "#" +
                              std::string(65534, 'x') + "\n" +
                              sample_lines(10, first_sample(1000)) + "f\np=done\n";
    run_result run = run_under(
        bus,
        {"valgrind", "--leak-check=full", "--errors-for-leak-kinds=definite,indirect",
         "--show-leak-kinds=definite,indirect",
         "--error-exitcode=" + std::to_string(memcheck_error_status),
         "--suppressions=" GLINTRAVEN_MEMCHECK_SUPPRESSIONS, "--log-file=" + log, front_end()},
        input, 120s);
    std::string report = read_file(log);
    std::remove(log.c_str());

    ASSERT_FALSE(run.status.timed_out);
    EXPECT_EQ(run.status.shell_status(), 0) << report;
    EXPECT_NE(report.find("ERROR SUMMARY: 0 errors from 0 contexts"), std::string::npos) << report;
    // Leaks of those kinds count as errors above; this names them if there are any.
    EXPECT_EQ(report.find("are definitely lost"), std::string::npos) << report;
    EXPECT_EQ(report.find("are indirectly lost"), std::string::npos) << report;
    EXPECT_EQ(run.out, setup_stdout(config) +
                           "Setting ILDA rate worked: 20000 pps\nPRINT: start\n" +
                           "Flushing...\nFlush done\nPRINT: done\n" + shutdown_stdout);
    EXPECT_EQ(without_libusb_log(run.err), "Setting output output worked: 1\n");
    EXPECT_EQ(bus.device(0).snapshot().samples_played, 1010u);
}
} // namespace
