// glintraven_virtual: its report, its exit status, its pictures, --seconds and Ctrl+C.
#include "e2e_support.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace e2e {
namespace {

std::string tool() {
    return bin_path("glintraven_virtual");
}

struct tool_run {
    exit_status status;
    std::string out;
    std::string err;
};

tool_run run_tool(std::vector<std::string> args, const std::string &input = "",
                  std::chrono::milliseconds timeout = 30s) {
    args.insert(args.begin(), tool());
    spawn_options options = input_text(input);
    options.environment = {"PATH=" + std::string(GLINTRAVEN_BIN_DIR) + ":" + std::getenv("PATH")};
    child_process child(args, options);
    exit_status status = child.wait(timeout);
    return {status, child.stdout_text(), child.stderr_text()};
}

std::string read_file(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string temporary_path(const std::string &name) {
    return testing::TempDir() + "/" + std::to_string(getpid()) + "_" + name;
}

TEST(VirtualTool, ReportsWhatTheDeviceSawAfterTheCommandsOwnOutput) {
    tool_run run = run_tool({"--playback", "instant", "--", front_end()},
                            "r=20000\ne=1\n" + sample_lines(128) + "f\n");

    EXPECT_EQ(run.status.shell_status(), 0);
    EXPECT_EQ(run.out, setup_lines() +
                           "Setting ILDA rate worked: 20000 pps\nFlushing...\nFlush done\n" +
                           shutdown_lines +
                           "=== glintraven_virtual ===\n"
                           "command exited with status 0\n"
                           "device VGR000001:\n"
                           "  samples received 128, played 128 (128 with output enabled), "
                           "cleared 0\n"
                           "  data transfers 2, holds 0, timeouts 0\n"
                           "  underruns after the first packet: 0\n"
                           "  point rates set: 20000\n"
                           "  output enables set: 0 1 0\n");
}

struct status_case {
    const char *name;
    std::vector<std::string> command;
    int status;
};

void PrintTo(const status_case &c, std::ostream *os) {
    *os << c.name;
}

class VirtualToolStatus : public testing::TestWithParam<status_case> {};

TEST_P(VirtualToolStatus, IsTheCommands) {
    std::vector<std::string> args = {"--"};
    args.insert(args.end(), GetParam().command.begin(), GetParam().command.end());
    tool_run run = run_tool(args);
    EXPECT_EQ(run.status.shell_status(), GetParam().status) << run.err;
    EXPECT_NE(run.out.find("=== glintraven_virtual ===\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, VirtualToolStatus,
    testing::Values(status_case{"success", {"true"}, 0},
                    status_case{"exit_code", {"sh", "-c", "exit 3"}, 3},
                    status_case{"killed", {"sh", "-c", "kill -TERM $$"}, 128 + SIGTERM},
                    status_case{"missing_program", {"/nonexistent/program"}, 127},
                    status_case{"front_end_through_a_shell",
                                {"sh", "-c", "exec glintraven_stdin < /dev/null"},
                                1}), // an empty stream breaks the first-line rule
    [](const auto &info) { return std::string(info.param.name); });

TEST(VirtualTool, OptionsShapeTheBusAndItsFaults) {
    tool_run listing = run_tool(
        {"--serial", "ONE", "--serial", "TWO", "--foreign", "--", "glintraven_stdin", "-l"});
    EXPECT_EQ(listing.status.shell_status(), 0);
    EXPECT_NE(listing.out.find("\tiSerialNumber: ONE\n"), std::string::npos) << listing.out;
    EXPECT_NE(listing.out.find("\tiSerialNumber: TWO\n"), std::string::npos);
    EXPECT_NE(listing.out.find("device ONE:\n"), std::string::npos);
    EXPECT_NE(listing.out.find("device TWO:\n"), std::string::npos);
    EXPECT_EQ(listing.out.find("FOREIGN"), std::string::npos) << "the foreign device listed";

    tool_run refused =
        run_tool({"--fault", "claim-refused:1:0", "--", "glintraven_stdin"}, "r=20000\n");
    EXPECT_EQ(refused.status.shell_status(), 250);
    EXPECT_EQ(without_libusb_log(refused.err), "Error claiming control interface: -6\n");

    tool_run old =
        run_tool({"--fw-minor", "2", "--packet", "16", "--", "glintraven_stdin"}, "r=20000\n");
    EXPECT_NE(without_libusb_log(old.err).find("Please upgrade your firmware"), std::string::npos);
}

TEST(VirtualTool, SecondsInterruptsThePipelineAndWaitsForItsShutdown) {
    std::string png = temporary_path("circle.png");
    std::string csv = temporary_path("circle.csv");
    tool_run run = run_tool({"--seconds", "1", "--png", png, "--samples", csv, "--", "sh", "-c",
                             "glintraven_stdin_circlemaker | glintraven_stdin"},
                            "", 15s);

    EXPECT_FALSE(run.status.timed_out);
    size_t shut_down = run.out.find("Quitting gracefully\n");
    size_t report = run.out.find("=== glintraven_virtual ===\n");
    ASSERT_NE(shut_down, std::string::npos) << run.out;
    ASSERT_NE(report, std::string::npos);
    EXPECT_LT(shut_down, report) << "the report came before the front end had shut down";
    EXPECT_NE(run.out.find("point rates set: 20000\n"), std::string::npos);
    EXPECT_NE(run.out.find("output enables set: 0 1 0\n"), std::string::npos);

    EXPECT_EQ(read_file(png).substr(0, 8), "\x89PNG\r\n\x1a\n");
    std::string table = read_file(csv);
    ASSERT_TRUE(table.starts_with("index,x,y,a,b,c,d,bits_12_13,taken_ns,played_ns,"
                                  "output_enabled\n0,2047,4095,4095,4095,1,1,0,"));
    size_t rows = static_cast<size_t>(std::count(table.begin(), table.end(), '\n')) - 1;
    std::string played = "played " + std::to_string(rows) + " (";
    EXPECT_NE(run.out.find(played), std::string::npos) << "the table's rows differ from the "
                                                          "report's count: "
                                                       << rows;
    std::remove(png.c_str());
    std::remove(csv.c_str());
}

TEST(VirtualTool, CircleGeneratorEndsWhenTheFrontEndStopsReading) {
    // The device vanishes at the fifth packet; the front end ends, and the generator
    // writing into its pipe must end too, or the tool waits for it to the timeout.
    tool_run run = run_tool({"--fault", "vanish-at-data:5", "--", "sh", "-c",
                             "glintraven_stdin_circlemaker | glintraven_stdin"},
                            "", 10s);
    EXPECT_FALSE(run.status.timed_out) << "the pipeline never ended";
    EXPECT_EQ(run.status.shell_status(), 1);
    EXPECT_NE(without_libusb_log(run.err).find("LIBUSB_ERROR_NO_DEVICE"), std::string::npos);
}

TEST(VirtualTool, CtrlCReachesTheCommandAndTheReportFollowsItsShutdown) {
    // A terminal sends SIGINT to its whole foreground group: the tool and the command.
    spawn_options options = input_text("r=20000\ne=1\n", true);
    options.own_process_group = true;
    options.environment = {"PATH=" + std::string(GLINTRAVEN_BIN_DIR) + ":" + std::getenv("PATH")};
    child_process run({tool(), "--", "glintraven_stdin"}, options);
    ASSERT_TRUE(run.wait_for_stderr("Setting output output worked: 1\n", 10s));

    run.send_signal(SIGINT);
    exit_status status = run.wait(5s);

    EXPECT_FALSE(status.timed_out);
    EXPECT_EQ(status.shell_status(), 0);
    std::string out = run.stdout_text();
    size_t shut_down = out.find("Quitting gracefully\n");
    ASSERT_NE(shut_down, std::string::npos) << out;
    EXPECT_LT(shut_down, out.find("=== glintraven_virtual ===\ncommand exited with status 0\n"));
}

TEST(VirtualTool, HelpAndBadOptions) {
    tool_run help = run_tool({"-h"});
    EXPECT_EQ(help.status.shell_status(), 0);
    EXPECT_TRUE(help.out.find("-- COMMAND [ARG]...") != std::string::npos) << help.out;

    EXPECT_EQ(run_tool({"--packet", "many", "--", "true"}).status.shell_status(), 2);
    EXPECT_EQ(run_tool({"--fault", "unknown", "--", "true"}).status.shell_status(), 2);
    EXPECT_EQ(run_tool({}).status.shell_status(), 2);
}

} // namespace
} // namespace e2e
