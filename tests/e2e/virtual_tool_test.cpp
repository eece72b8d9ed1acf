// glintraven_virtual: its report, its exit status, its pictures, --seconds and Ctrl+C.
#include "e2e_support.h"
#include "stream_writer.h"

#include <cairo.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <unistd.h>

using namespace glintraven_stream;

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
                  std::chrono::milliseconds timeout = 30s,
                  const std::vector<std::string> &environment = {}) {
    args.insert(args.begin(), tool());
    spawn_options options = input_text(input);
    options.environment = {"PATH=" + std::string(GLINTRAVEN_BIN_DIR) + ":" + std::getenv("PATH")};
    options.environment.insert(options.environment.end(), environment.begin(), environment.end());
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
    EXPECT_EQ(run.out, setup_stdout() +
                           "Setting ILDA rate worked: 20000 pps\nFlushing...\nFlush done\n" +
                           shutdown_stdout +
                           "=== glintraven_virtual ===\n"
                           "command exited with status 0\n"
                           "device VGR000001:\n"
                           "  samples received 128, played 128 (128 with output enabled, "
                           "128 of them lit), cleared 0\n"
                           "  data transfers 2, holds 0, timeouts 0\n"
                           "  underruns after the first packet: 0\n"
                           "  drains after a flush or with output disabled: 0\n"
                           "  point rates set: 20000\n"
                           "  output enables set: 0 1 0\n");
}

struct status_case {
    const char *name;
    std::vector<std::string> command;
    int status;
    std::vector<std::string> options = {};
};

void PrintTo(const status_case &c, std::ostream *os) {
    *os << c.name;
}

class VirtualToolStatus : public testing::TestWithParam<status_case> {};

TEST_P(VirtualToolStatus, IsTheCommands) {
    std::vector<std::string> args = GetParam().options;
    args.push_back("--");
    args.insert(args.end(), GetParam().command.begin(), GetParam().command.end());
    tool_run run = run_tool(args);
    EXPECT_EQ(run.status.shell_status(), GetParam().status) << run.err;
    EXPECT_NE(run.out.find("=== glintraven_virtual ===\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, VirtualToolStatus,
    testing::Values(
        status_case{"success", {"true"}, 0}, status_case{"exit_code", {"sh", "-c", "exit 3"}, 3},
        status_case{"killed", {"sh", "-c", "kill -TERM $$"}, 128 + SIGTERM},
        status_case{"missing_program", {"/nonexistent/program"}, 127},
        // An empty stream breaks the first-line rule.
        status_case{
            "front_end_through_a_shell", {"sh", "-c", "exec glintraven_stdin < /dev/null"}, 1},
        // The interrupt of --seconds ending the command is its success, by
        // the signal itself or a shell's 130; not so any other status, nor
        // an interrupt the tool did not send.
        status_case{"own_interrupt", {"sleep", "10"}, 0, {"--seconds", "0.2"}},
        status_case{"own_interrupt_through_a_shell",
                    {"sh", "-c", "trap 'exit 130' INT; while :; do sleep 0.05; done"},
                    0,
                    {"--seconds", "0.2"}},
        status_case{"other_status_after_own_interrupt",
                    {"sh", "-c", "trap 'exit 3' INT; while :; do sleep 0.05; done"},
                    3,
                    {"--seconds", "0.2"}},
        status_case{"interrupt_not_sent_by_the_tool", {"sh", "-c", "kill -INT $$"}, 128 + SIGINT},
        status_case{"own_interrupt_sent_too_late",
                    {"sh", "-c", "kill -INT $$"},
                    128 + SIGINT,
                    {"--seconds", "5"}},
        // A result that cannot be written (a full disk) fails a command that succeeded.
        status_case{"picture_not_written", {"true"}, 1, {"--png", "/dev/full"}},
        status_case{"table_not_written", {"true"}, 1, {"--samples", "/dev/full"}},
        status_case{
            "failed_command_and_picture", {"sh", "-c", "exit 3"}, 3, {"--png", "/dev/full"}}),
    [](const auto &case_info) { return std::string(case_info.param.name); });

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

class SignalToTheToolAlone : public testing::TestWithParam<int> {};

// A TERM or HUP sent to the tool's process alone (by kill, a service manager, a closed
// session) reaches every process of the command in the group, as Ctrl+C does, and
// nothing outside: the test itself shares the tool's group.
TEST_P(SignalToTheToolAlone, ReachesTheWholePipelineAndEndsTheTool) {
    spawn_options options = input_text("", true);
    options.environment = {"PATH=" + std::string(GLINTRAVEN_BIN_DIR) + ":" + std::getenv("PATH")};
    child_process run({tool(), "--", "sh", "-c",
                       "glintraven_stdin_circlemaker | glintraven_stdin; echo pipeline ended"},
                      options);
    ASSERT_TRUE(run.wait_for_stderr("Setting output output worked: 1\n", 10s));

    run.send_signal(GetParam());
    exit_status status = run.wait(10s);

    EXPECT_FALSE(status.timed_out) << "the pipeline played on";
    std::string out = run.stdout_text();
    EXPECT_NE(out.find("Quitting gracefully\n"), std::string::npos) << out;
    EXPECT_NE(out.find("=== glintraven_virtual ===\n"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(TermAndHup, SignalToTheToolAlone, testing::Values(SIGTERM, SIGHUP),
                         [](const auto &case_info) {
                             return case_info.param == SIGTERM ? "term" : "hup";
                         });

TEST(VirtualTool, ResultFilesAreMadeBeforeTheCommandRuns) {
    std::string missing = temporary_path("no_such_folder") + "/circle";
    for (const char *option : {"--png", "--samples"}) {
        std::string marker = temporary_path("ran");
        tool_run run = run_tool({option, missing, "--", "touch", marker});
        EXPECT_EQ(run.status.shell_status(), 2) << option;
        EXPECT_NE(run.err.find("cannot write " + missing + ": No such file or directory\n"),
                  std::string::npos)
            << run.err;
        EXPECT_FALSE(std::filesystem::exists(marker)) << option << ": the command ran";
    }
}

TEST(VirtualTool, HelpAndBadOptions) {
    for (const char *word : {"-h", "--help"}) {
        tool_run help = run_tool({word});
        EXPECT_EQ(help.status.shell_status(), 0) << word;
        EXPECT_EQ(help.err, "") << word;
        EXPECT_NE(help.out.find("-- COMMAND [ARG]..."), std::string::npos) << help.out;
        // A row of the model's parameters, listed under its own heading.
        EXPECT_NE(help.out.find("Parameters (of every GlintRaven):\n"
                                "      --fw-major N        firmware major version (2)\n"),
                  std::string::npos)
            << help.out;
        EXPECT_NE(help.out.find("      --initial-rate N    point rate before any is set (0)\n"),
                  std::string::npos)
            << help.out;
        // The help fits a terminal of 80 columns (below its first line, which names the
        // program as it was called).
        std::istringstream lines(help.out.substr(help.out.find('\n') + 1));
        for (std::string line; std::getline(lines, line);) {
            EXPECT_LE(line.size(), 80u) << line;
        }
    }

    struct {
        std::vector<std::string> args;
        const char *message;
    } refused[] = {
        {{"--packet", "many", "--", "true"},
         "bad value for --packet: many (a whole number from 0 to 4294967295)\n"},
        {{"--initial-rate", "-1", "--", "true"}, "bad value for --initial-rate: -1 ("},
        {{"--ring", "0x100", "--", "true"}, "bad value for --ring: 0x100 ("},
        {{"--devices", "101", "--", "true"},
         "bad value for --devices: 101 (a whole number from 1 to 100)\n"},
        {{"--png-size", "8", "--", "true"},
         "bad value for --png-size: 8 (a whole number from 16 to 8192)\n"},
        {{"--speed", "0", "--", "true"}, "bad value for --speed: 0 (a number above 0"},
        {{"--seconds", "inf", "--", "true"}, "bad value for --seconds: inf ("},
        {{"--scanner-damping", "0", "--scanner", "30000", "--", "true"},
         "bad value for --scanner-damping: 0 (a number from 0.01 to "},
        {{"--fault", "unknown", "--", "true"}, "bad value for --fault: unknown (KIND"},
        {{"--fault", "stall:1:256", "--", "true"}, "bad value for --fault: stall:1:256 ("},
        {{"--vanish-after", "300:", "--", "true"},
         "bad value for --vanish-after: 300: (MS[:SERIAL]"},
        {{"--dev", "2", "--", "true"}, "unknown option --dev\n"},
        {{}, "no command given\n"},
        {{"--devices", "1", "--serial", "A", "--serial", "B", "--", "true"},
         "2 --serial options for 1 devices\n"},
        {{"--serial", "A", "--serial", "B", "--serial", "A", "--", "true"},
         "--serial A given twice\n"},
        {{"--count-only", "--png", "a.png", "--", "true"},
         "--count-only keeps no samples to draw or list: it cannot go with --png or --samples\n"},
        {{"--samples", "a.csv", "--count-only", "--", "true"},
         "it cannot go with --png or --samples"},
        {{"--playback", "instant", "--stuck-until", "100", "--", "true"},
         "--stuck-until goes with --playback stuck only\n"},
    };
    for (const auto &c : refused) {
        tool_run run = run_tool(c.args);
        EXPECT_EQ(run.status.shell_status(), 2) << c.message;
        EXPECT_NE(run.err.find(std::string(tool()) + ": "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find("=== glintraven_virtual ==="), std::string::npos) << c.message;
    }
}

// Whole numbers are decimal: a leading zero makes no octal. The first word that is not
// an option starts the command, and the words after it are the command's own.
TEST(VirtualTool, DecimalCountsAndTheCommandFromItsFirstWord) {
    tool_run ten = run_tool({"--devices", "010", "--", "true"});
    EXPECT_EQ(ten.status.shell_status(), 0) << ten.err;
    EXPECT_NE(ten.out.find("device VGR000010:\n"), std::string::npos) << ten.out;
    EXPECT_EQ(ten.out.find("device VGR000011:\n"), std::string::npos) << ten.out;

    tool_run command = run_tool({"--devices=2", "echo", "--devices", "5", "--", "-h"});
    EXPECT_EQ(command.status.shell_status(), 0) << command.err;
    EXPECT_EQ(command.out.find("--devices 5 -- -h\n"), 0u) << command.out;
    EXPECT_NE(command.out.find("device VGR000002:\n"), std::string::npos) << command.out;
    EXPECT_EQ(command.out.find("device VGR000003:\n"), std::string::npos) << command.out;
}

// The brightest green of the pixels within `reach` of (x, y).
int green_near(cairo_surface_t *picture, double x, double y, int reach = 3) {
    int width = cairo_image_surface_get_width(picture);
    int stride = cairo_image_surface_get_stride(picture);
    const unsigned char *data = cairo_image_surface_get_data(picture);
    int green = 0;
    for (int row = static_cast<int>(y) - reach; row <= static_cast<int>(y) + reach; ++row) {
        for (int column = static_cast<int>(x) - reach; column <= static_cast<int>(x) + reach;
             ++column) {
            if (row >= 0 && column >= 0 && row < width && column < width) {
                uint32_t pixel;
                std::memcpy(&pixel, data + row * stride + column * 4, 4);
                green = std::max(green, static_cast<int>((pixel >> 8) & 0xFF));
            }
        }
    }
    return green;
}

TEST(VirtualTool, FlushedRunOfEveryKindOfLightIsDrainedDrawnAndCounted) {
    // Three horizontal lines in real time: lit by b alone, blanked, lit by the flag c alone.
    // At 1000 pps a packet lasts 64 ms, so a loaded machine cannot starve the ring buffer
    // between packets: the only empty buffer is the flush's.
    std::string stream;
    append_rate_line(&stream, 1000);
    append_enable_line(&stream, 1);
    for (uint32_t x = 0; x < 4096; x += 64) {
        append_sample_line(&stream, {x, 2047, 0, 4095, 0, 0});
    }
    for (uint32_t x = 0; x < 4096; x += 64) {
        append_sample_line(&stream, {x, 1000, 0, 0, 0, 0});
    }
    append_sample_line(&stream, {0, 3000, 0, 0, 0, 0});
    for (uint32_t x = 64; x < 4096; x += 64) {
        append_sample_line(&stream, {x, 3000, 0, 0, 1, 0});
    }
    std::string png = temporary_path("light.png");
    tool_run run = run_tool({"--png", png, "--png-size", "200", "--", front_end()}, stream + "f\n");

    EXPECT_EQ(run.status.shell_status(), 0) << run.err;
    EXPECT_NE(run.out.find("played 192 (192 with output enabled, 127 of them lit)"),
              std::string::npos)
        << run.out;
    // The flush's end is a drain, not an underrun.
    EXPECT_NE(run.out.find("  underruns after the first packet: 0\n"
                           "  drains after a flush or with output disabled: 1\n"),
              std::string::npos)
        << run.out;

    cairo_surface_t *picture = cairo_image_surface_create_from_png(png.c_str());
    ASSERT_EQ(cairo_surface_status(picture), CAIRO_STATUS_SUCCESS);
    // Where the tool puts a value on a 200-pixel picture: 3 % margin and the beam's width.
    double margin = 200 * 0.03 + 1.6;
    auto row_of = [&](double y) { return 200 - margin - y * (200 - 2 * margin) / 4095; };
    double middle = margin + 2047 * (200 - 2 * margin) / 4095;
    EXPECT_GT(green_near(picture, middle, row_of(2047)), 128) << "the line lit by b alone";
    EXPECT_GT(green_near(picture, middle, row_of(3000)), 128) << "the line lit by c alone";
    EXPECT_LT(green_near(picture, middle, row_of(1000)), 40) << "the blanked line";
    cairo_surface_destroy(picture);
    std::remove(png.c_str());
}

TEST(VirtualTool, EachDeviceThatPlayedHasItsOwnPictureAndTable) {
    std::string base = temporary_path("several");
    tool_run run = run_tool({"--devices", "2", "--playback", "instant", "--png", base + ".png",
                             "--samples", base + ".csv", "--", front_end(), "-s", "VGR000002"},
                            "r=20000\ne=1\n" + sample_lines(64) + "f\n");

    EXPECT_EQ(run.status.shell_status(), 0) << run.err;
    EXPECT_NE(run.out.find("picture of VGR000002: " + base +
                           "-VGR000002.png\n"
                           "samples of VGR000002: " +
                           base + "-VGR000002.csv\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(read_file(base + "-VGR000002.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
    std::string table = read_file(base + "-VGR000002.csv");
    EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 65) << table;
    for (const char *absent : {"-VGR000001.png", "-VGR000001.csv", ".png", ".csv"}) {
        EXPECT_FALSE(std::filesystem::exists(base + absent)) << absent;
    }
    std::remove((base + "-VGR000002.png").c_str());
    std::remove((base + "-VGR000002.csv").c_str());
}

TEST(VirtualTool, StuckUntilHoldsPlaybackByItself) {
    std::string csv = temporary_path("stuck.csv");
    tool_run run = run_tool({"--stuck-until", "300", "--samples", csv, "--", front_end()},
                            "r=20000\ne=1\n" + sample_lines(64) + "f\n");
    EXPECT_EQ(run.status.shell_status(), 0) << run.err;
    std::istringstream table(read_file(csv));
    std::string header, first;
    std::getline(table, header);
    ASSERT_TRUE(std::getline(table, first)) << "nothing played";
    // index,x,y,a,b,c,d,bits_12_13,taken_ns,played_ns,...: the tenth field.
    std::istringstream fields(first);
    std::string field;
    for (int i = 0; i < 10; ++i) {
        std::getline(fields, field, ',');
    }
    EXPECT_GE(std::stoll(field), 300'000'000) << first;
    std::remove(csv.c_str());
}

// Starts the tool on a command that shows the testbed folder and waits; returns the folder.
std::string start_showing_testbed(std::unique_ptr<child_process> &run,
                                  const std::vector<std::string> &environment = {}) {
    spawn_options options = input_text("");
    options.own_process_group = true;
    options.environment = {"PATH=" + std::string(GLINTRAVEN_BIN_DIR) + ":" + std::getenv("PATH")};
    options.environment.insert(options.environment.end(), environment.begin(), environment.end());
    run = std::make_unique<child_process>(
        std::vector<std::string>{tool(), "--", "sh", "-c", "echo \"$UMOCKDEV_DIR\"; exec sleep 30"},
        options);
    if (!run->wait_for_stdout("\n", 10s)) {
        return "";
    }
    std::string out = run->stdout_text();
    return out.substr(0, out.find('\n'));
}

TEST(VirtualTool, CtrlBackslashLeavesNoTestbedBehind) {
    std::unique_ptr<child_process> run;
    std::string folder = start_showing_testbed(run);
    ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;

    run->send_signal(SIGQUIT); // as a terminal does: to the tool and the command
    exit_status status = run->wait(10s);
    EXPECT_FALSE(status.timed_out);
    EXPECT_EQ(status.shell_status(), 128 + SIGQUIT);
    EXPECT_NE(run->stdout_text().find("=== glintraven_virtual ===\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(VirtualTool, RunRemovesTheTestbedsThatKilledRunsLeft) {
    // A temporary folder of this test's own: a run of another test in parallel removes what
    // killed runs left in the shared one, this test's among them, before this test looks.
    std::string temp = temporary_path("testbeds-XXXXXX");
    ASSERT_NE(mkdtemp(temp.data()), nullptr) << temp;
    const std::vector<std::string> own_temp = {"TMPDIR=" + temp};

    std::unique_ptr<child_process> killed;
    std::string folder = start_showing_testbed(killed, own_temp);
    ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
    EXPECT_EQ(std::filesystem::path(folder).parent_path(), std::filesystem::path(temp));
    killed->send_signal(SIGKILL);
    killed->wait(10s);
    ASSERT_TRUE(std::filesystem::is_directory(folder)) << "nothing left to remove";

    // One still in use stays.
    std::unique_ptr<child_process> running;
    std::string in_use = start_showing_testbed(running, own_temp);
    EXPECT_EQ(run_tool({"--", "true"}, "", 30s, own_temp).status.shell_status(), 0);
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_TRUE(std::filesystem::is_directory(in_use));
    running->send_signal(SIGTERM);
    running->wait(10s);
    std::filesystem::remove_all(temp);
}

} // namespace
} // namespace e2e
