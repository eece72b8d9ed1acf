// glintraven_ilda run as a program on tiny ILDA files built here: what it writes for each
// format, palette, status bit and file ending, how it fails on bad files and command lines,
// and how it ends when its reader goes.
#include "child_process.h"
#include "ilda_test_support.h"
#include "stream_reader.h"
#include "stream_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <unistd.h>

using namespace glintraven_stream;

namespace {
using namespace glintraven_virtual;
using lines = std::vector<std::string>;

// The sample lines and the end of the content: a blanked sample where the last one stood
// when that one is lit.
lines ended_dark(lines samples) {
    if (samples.empty()) {
        return samples;
    }
    stream_command last = read_stream_line(samples.back() + "\n", stream_limits{65535});
    if (last.kind == stream_command_kind::sample && sample_is_lit(last.sample)) {
        stream_sample blanked;
        blanked.x = last.sample.x;
        blanked.y = last.sample.y;
        std::string line;
        append_sample_line(&line, blanked);
        line.pop_back();
        samples.push_back(line);
    }
    return samples;
}

// A whole stream at the default rate: r, e, the sample lines, the dark end, f.
lines whole_stream(const lines &samples) {
    lines stream = {"r=30000", "e=1"};
    lines content = ended_dark(samples);
    stream.insert(stream.end(), content.begin(), content.end());
    stream.push_back("f");
    return stream;
}

// Two points that differ in every field, so that a record read at the wrong size or
// with its fields out of place shows up in the second line.
struct format_case {
    uint8_t format;
    std::vector<fixture_point> points;
    lines samples;
};

// z is 0x7FC0 wherever it is written: its low byte read as a status would blank the point.
constexpr int16_t awkward_z = 0x7FC0;

TEST(ilda_program, each_format_code_is_read) {
    const format_case cases[] = {
        {0, // 3D indexed, default palette: 40 is blue, 24 green
         {{-32768, 32767, 0x00, 40, 0, 0, 0, awkward_z}, {16384, -16384, 0x00, 24, 0, 0, 0, 1}},
         {"s=0,4095,4095,4095,1,1", "s=3071,1023,4095,4095,1,1"}},
        {1, // 2D indexed
         {{0, 0, 0x00, 56}, {32767, -32768, 0x00, 16}},
         {"s=2047,2047,4095,4095,1,1", "s=4095,0,4095,4095,1,1"}},
        {4, // 3D true colour
         {{-32768, 0, 0x00, 0, 10, 200, 30, awkward_z}, {32767, 32767, 0x00, 0, 0, 0, 128, 5}},
         {"s=0,2047,3212,3212,1,1", "s=4095,4095,2056,2056,1,1"}},
        {5, // 2D true colour
         {{0, 32767, 0x00, 0, 1, 0, 0}, {-16384, 16384, 0x00, 0, 255, 255, 255}},
         {"s=2047,4095,16,16,1,1", "s=1023,3071,4095,4095,1,1"}},
    };
    scratch_folder folder;
    for (const format_case &c : cases) {
        std::string file = folder.write("frame.ild", ilda_frame(c.format, c.points) + ilda_end());
        program_run run = run_ilda({"-f", "0", file});
        EXPECT_EQ(run.status, 0) << "format " << int{c.format} << ": " << run.err;
        EXPECT_EQ(lines_of(run.out), whole_stream(c.samples)) << "format " << int{c.format};
        EXPECT_EQ(run.err, "");
    }
}

TEST(ilda_program, a_palette_section_recolours_the_frames_after_it_until_the_file_ends) {
    scratch_folder folder;
    const std::vector<fixture_point> indices_0_1_2 = {{0, 0, 0, 0}, {0, 0, 0, 1}, {0, 0, 0, 2}};
    std::string first = folder.write(
        "first.ild", ilda_frame(1, indices_0_1_2) +
                         ilda_palette({{0, 0, 0}, {0, 128, 0}, {40, 20, 255}, {9, 9, 9}}) +
                         ilda_frame(1, indices_0_1_2) + ilda_end());
    std::string second = folder.write("second.ild", ilda_frame(0, indices_0_1_2));
    program_run run = run_ilda({"-f", "0", first, second});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(lines_of(run.out), whole_stream({
                                     // default palette: red to orange, all at full brightness
                                     "s=2047,2047,4095,4095,1,1",
                                     "s=2047,2047,4095,4095,1,1",
                                     "s=2047,2047,4095,4095,1,1",
                                     // the file's palette: black, half green, blue
                                     "s=2047,2047,0,0,0,0",
                                     "s=2047,2047,2056,2056,1,1",
                                     "s=2047,2047,4095,4095,1,1",
                                     // the next file starts with the default palette again
                                     "s=2047,2047,4095,4095,1,1",
                                     "s=2047,2047,4095,4095,1,1",
                                     "s=2047,2047,4095,4095,1,1",
                                 }));
}

TEST(ilda_program,
     blanked_points_keep_their_place_without_light_and_the_last_point_bit_is_no_blank) {
    scratch_folder folder;
    std::string file = folder.write(
        "status.ild", ilda_frame(5, {
                                        {-32768, -32768, 0x00, 0, 255, 0, 0},    // lit
                                        {32767, -32768, 0x40, 0, 255, 255, 255}, // blanked
                                        {32767, 32767, 0x80, 0, 0, 255, 0},  // last-point bit early
                                        {0, 32767, 0x00, 0, 0, 0, 0},        // black
                                        {-32768, 32767, 0xC0, 0, 0, 0, 255}, // last and blanked
                                    }));
    program_run run = run_ilda({"-f", "0", file});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(lines_of(run.out), whole_stream({
                                     "s=0,0,4095,4095,1,1",
                                     "s=4095,0,0,0,0,0",
                                     "s=4095,4095,4095,4095,1,1",
                                     "s=2047,4095,0,0,0,0",
                                     "s=0,4095,0,0,0,0",
                                 }));
}

TEST(ilda_program, a_file_ends_with_a_header_of_no_records_or_after_its_last_section) {
    const std::string frames = ilda_frame(1, {{0, 0, 0, 0}}) + ilda_frame(1, {{32767, 0, 0x40, 0}});
    const struct {
        const char *ending;
        std::string bytes;
    } cases[] = {
        {"header of 0 records", frames + ilda_end()},
        {"end of the last section", frames},
        {"header of 0 records and bytes after it", frames + ilda_end() + "not read"},
    };
    scratch_folder folder;
    for (const auto &c : cases) {
        program_run run = run_ilda({"-f", "0", folder.write("ending.ild", c.bytes)});
        EXPECT_EQ(run.status, 0) << c.ending << ": " << run.err;
        EXPECT_EQ(lines_of(run.out),
                  whole_stream({"s=2047,2047,4095,4095,1,1", "s=4095,2047,0,0,0,0"}))
            << c.ending;
    }
}

// A good frame of 44 bytes (header and two 6-byte records) that leads several bad files.
const std::string good_frame = ilda_frame(1, {{0, 0, 0, 0}, {-32768, 0, 0, 0}});
const lines good_frame_stream = {"r=30000", "e=1", "s=2047,2047,4095,4095,1,1",
                                 "s=0,2047,4095,4095,1,1"};

struct bad_file_case {
    const char *what;
    std::string bytes;
    const char *message; // after "glintraven_ilda: FILE: "
    bool good_frame_written;
};

TEST(ilda_program, a_bad_file_is_named_with_the_offset_and_nothing_of_the_bad_frame_is_written) {
    const std::string cut_frame = ilda_frame(1, {{1, 1, 0, 0}, {2, 2, 0, 0}, {3, 3, 0, 0}});
    const bad_file_case cases[] = {
        {"another format", "\x89PNG\r\n\x1a\n" + std::string(40, '\0'), "byte 0: not an ILDA file",
         false},
        {"an empty file", "", "byte 0: not an ILDA file", false},
        {"a header too short for its signature", "ILD", "byte 0: not an ILDA file", false},
        {"unknown format code 6", good_frame + ilda_header(6, 1) + std::string(6, '\0'),
         "byte 51: unknown format code 6", true},
        {"a cut-short header", good_frame + ilda_header(1, 1).substr(0, 20),
         "byte 44: section cut short: the file ends after 20 of the header's 32 bytes", true},
        {"cut-short records", good_frame + cut_frame.substr(0, cut_frame.size() - 4),
         "byte 44: section cut short: its header announces 3 records of 6 bytes, the file ends "
         "at byte 90",
         true},
        {"other bytes where a section should start", good_frame + "JUNK" + std::string(28, '\0'),
         "byte 44: no ILDA section header where the previous section ends", true},
    };
    scratch_folder folder;
    for (const bad_file_case &c : cases) {
        std::string file = folder.write("bad.ild", c.bytes);
        program_run run = run_ilda({"-f", "0", file});
        EXPECT_EQ(run.status, 1) << c.what;
        EXPECT_EQ(run.err, "glintraven_ilda: " + file + ": " + c.message + "\n") << c.what;
        EXPECT_EQ(lines_of(run.out), c.good_frame_written ? good_frame_stream : lines{}) << c.what;
    }
}

// The brightness the stream gives a channel value: 0..255 onto 0..4095, rounded.
uint32_t brightness(uint32_t channel) {
    return (channel * 4095 + 127) / 255;
}

std::string grey_sample(uint32_t channel) {
    uint32_t level = brightness(channel);
    return "s=2047,2047," + std::to_string(level) + "," + std::to_string(level) +
           (level == 0 ? ",0,0" : ",1,1");
}

TEST(ilda_program, indices_past_the_palette_are_blanked_with_one_warning_per_file) {
    scratch_folder folder;
    // The default palette ends at 63 (255,32,32); the points past it keep their places.
    std::string past_default = folder.write(
        "default.ild",
        ilda_frame(1, {{0, 0, 0, 63}, {16384, 0, 0, 64}, {0, 16384, 0, 255}, {-16384, 0, 0, 0}}));
    // A palette of three colours ends at 2.
    std::string past_own = folder.write(
        "own.ild", ilda_palette({{0, 0, 0}, {0, 128, 0}, {40, 20, 255}}) +
                       ilda_frame(1, {{0, 0, 0, 1}, {0, 0, 0, 3}, {0, 0, 0, 200}, {0, 0, 0, 2}}));
    // A colour table colours its points whatever their index; past its entries the index
    // counts again.
    std::string past_table =
        folder.write("table.ild", ilda_colour_table({{0, 64, 0}}) +
                                      ilda_frame(1, {{0, 0, 0, 64}, {0, 0, 0, 64}}));
    program_run run = run_ilda({"-f", "0", past_default, past_own, past_table, past_default});

    EXPECT_EQ(run.status, 0) << run.err;
    const lines default_samples = {grey_sample(255), "s=3071,2047,0,0,0,0", "s=2047,3071,0,0,0,0",
                                   "s=1023,2047,4095,4095,1,1"};
    lines expected = default_samples;
    for (const char *line : {"s=2047,2047,2056,2056,1,1", "s=2047,2047,0,0,0,0",
                             "s=2047,2047,0,0,0,0", "s=2047,2047,4095,4095,1,1"}) {
        expected.push_back(line);
    }
    expected.push_back(grey_sample(64));
    expected.push_back(grey_sample(0));
    expected.insert(expected.end(), default_samples.begin(), default_samples.end());
    EXPECT_EQ(lines_of(run.out), whole_stream(expected));
    // The index byte of the first point past: a 32-byte header, then records of 6 bytes
    // with the index last, after a palette of 3 colours (32 + 9 bytes) or a table of one
    // entry (32 + 3 bytes).
    const std::string default_warning =
        "glintraven_ilda: " + past_default +
        ": byte 43: warning: colour index 64 past the 64 colours of the default palette: "
        "blanked (further ones alike)\n";
    EXPECT_EQ(run.err, default_warning + "glintraven_ilda: " + past_own +
                           ": byte 84: warning: colour index 3 past the 3 colours of the file's "
                           "palette: blanked (further ones alike)\n" +
                           "glintraven_ilda: " + past_table +
                           ": byte 78: warning: colour index 64 past the 64 colours of the "
                           "default palette: blanked (further ones alike)\n" +
                           default_warning);
    // A looping show does not repeat it.
    program_run looped = run_ilda({"-f", "0", "-n", "3", past_default});
    EXPECT_EQ(looped.status, 0);
    EXPECT_EQ(looped.err, default_warning);
}

TEST(ilda_program, a_colour_table_colours_the_points_of_the_next_frame_only) {
    scratch_folder folder;
    // Two entries for a frame of three points: the third takes its index's colour (56 is
    // white), and the frame after the table's frame is coloured by the palette again.
    std::string file =
        folder.write("table.ild", ilda_colour_table({{0, 64, 0}, {0, 0, 0}}) +
                                      ilda_frame(0, {{0, 0, 0, 56}, {0, 0, 0, 56}, {0, 0, 0, 56}}) +
                                      ilda_frame(1, {{0, 0, 0, 56}}) + ilda_end());
    program_run run = run_ilda({"-f", "0", file});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(lines_of(run.out),
              whole_stream({grey_sample(64), grey_sample(0), grey_sample(255), grey_sample(255)}));
}

TEST(ilda_program, a_file_that_cannot_be_opened_ends_the_show) {
    scratch_folder folder;
    std::string missing = folder.path + "/missing.ild";
    program_run run = run_ilda({missing});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "glintraven_ilda: " + missing + ": cannot open: No such file or directory\n");
    EXPECT_EQ(run.out, "");
}

TEST(ilda_program, files_loops_and_repetitions_make_one_stream) {
    scratch_folder folder;
    std::string three =
        folder.write("three.ild", ilda_frame(1, {{0, 0, 0, 0}, {1, 1, 0x40, 0}, {2, 2, 0x40, 0}}));
    std::string one = folder.write("one.ild", ilda_frame(5, {{32767, 32767, 0, 0, 0, 0, 255}}));
    const lines a = {"s=2047,2047,4095,4095,1,1", "s=2047,2047,0,0,0,0", "s=2047,2047,0,0,0,0"};
    const std::string b = "s=4095,4095,4095,4095,1,1";

    // At 30 pps and 5 fps a frame lasts 6 points: the 3-point frame plays twice, the
    // 1-point frame six times; the list plays twice; r, e and f appear once.
    program_run run = run_ilda({"-p", "30", "-f", "5", "-n", "2", three, one});
    EXPECT_EQ(run.status, 0) << run.err;
    lines expected = {"r=30"};
    expected.push_back("e=1");
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < 2; ++i) {
            expected.insert(expected.end(), a.begin(), a.end());
        }
        expected.insert(expected.end(), 6, b);
    }
    expected.push_back("s=4095,4095,0,0,0,0"); // the last point was lit
    expected.push_back("f");
    EXPECT_EQ(lines_of(run.out), expected);

    // -f 0 plays every frame once; -m scales to another converter maximum, the third
    // value within its 12 bits.
    run = run_ilda({"-f", "0", "-m", "65535", one, three});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(lines_of(run.out),
              whole_stream({"s=65535,65535,4095,65535,1,1", "s=32768,32768,4095,65535,1,1",
                            "s=32769,32769,0,0,0,0", "s=32770,32770,0,0,0,0"}));
}

TEST(ilda_program, a_show_without_frames_writes_nothing_and_fails) {
    scratch_folder folder;
    std::string palette_only = folder.write("palette.ild", ilda_palette({{1, 2, 3}}) + ilda_end());
    std::string empty = folder.write("empty.ild", ilda_end());
    for (const lines &arguments : {lines{"-n", "0", palette_only}, lines{palette_only, empty}}) {
        program_run run = run_ilda(arguments);
        EXPECT_EQ(run.status, 1) << arguments.back();
        EXPECT_EQ(run.out, "") << arguments.back();
        EXPECT_EQ(run.err, "glintraven_ilda: no frame to play: the show holds none\n");
    }
}

// The content ends with a blanked sample where the last lit one stood; a show that ends
// dark already gets nothing more.
TEST(ilda_program, the_content_ends_dark_where_the_last_point_stood) {
    scratch_folder folder;
    std::string lit_end =
        folder.write("lit.ild", ilda_frame(5, {{-32768, 0, 0x00, 0, 0, 0, 0}, // black
                                               {16384, -16384, 0x00, 0, 0, 255, 0}}));
    std::string dark_end = folder.write(
        "dark.ild",
        ilda_frame(5, {{0, 0, 0x00, 0, 255, 0, 0}, {32767, 32767, 0x40, 0, 255, 255, 255}}));
    program_run run = run_ilda({"-f", "0", lit_end});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(lines_of(run.out), (lines{"r=30000", "e=1", "s=0,2047,0,0,0,0",
                                        "s=3071,1023,4095,4095,1,1", "s=3071,1023,0,0,0,0", "f"}));
    run = run_ilda({"-f", "0", dark_end});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(lines_of(run.out),
              (lines{"r=30000", "e=1", "s=2047,2047,4095,4095,1,1", "s=4095,4095,0,0,0,0", "f"}));
    // Looped, only the end of the whole show gets it.
    run = run_ilda({"-f", "0", "-n", "2", lit_end});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(lines_of(run.out),
              (lines{"r=30000", "e=1", "s=0,2047,0,0,0,0", "s=3071,1023,4095,4095,1,1",
                     "s=0,2047,0,0,0,0", "s=3071,1023,4095,4095,1,1", "s=3071,1023,0,0,0,0", "f"}));
}

// "-" is standard input: a pipe once, a file as often as the show asks.
TEST(ilda_program, a_dash_reads_standard_input) {
    scratch_folder folder;
    std::string file = folder.write("one.ild", ilda_frame(5, {{32767, 32767, 0, 0, 0, 0, 255}}));
    const lines played = {"s=4095,4095,4095,4095,1,1", "s=4095,4095,0,0,0,0"};
    auto shell = [](const std::string &command) {
        return run_program({"/bin/sh", "-c", command, GLINTRAVEN_ILDA_PROGRAM});
    };

    program_run piped = shell("cat '" + file + "' | \"$0\" -f 0 -");
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(lines_of(piped.out), whole_stream({played[0]}));

    program_run redirected = shell("\"$0\" -f 0 -n 2 - '" + file + "' - < '" + file + "'");
    EXPECT_EQ(redirected.status, 0) << redirected.err;
    lines six(6, played[0]);
    EXPECT_EQ(lines_of(redirected.out), whole_stream(six));

    for (const char *arguments : {"-n 2 -", "- -"}) {
        program_run refused = shell("cat '" + file + "' | \"$0\" " + std::string(arguments));
        EXPECT_EQ(refused.status, 1) << arguments;
        EXPECT_EQ(refused.out, "") << arguments;
        EXPECT_EQ(refused.err, "glintraven_ilda: standard input is not a file and can be read "
                               "only once: give - once, and -n 1\n")
            << arguments;
    }

    program_run bad = shell("echo 'not ILDA at all, but long enough for a header' | \"$0\" -");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "");
    EXPECT_TRUE(bad.err.starts_with("glintraven_ilda: standard input: byte 0: ")) << bad.err;
}

TEST(ilda_program, it_ends_when_its_reader_goes) {
    scratch_folder folder;
    std::string file = folder.write("loop.ild", ilda_frame(1, {{0, 0, 0, 0}}));
    // The child starts with SIGPIPE at its default, whatever this process does.
    spawn_options options;
    options.input = stdin_source::null;
    options.stdout_to_caller = true;
    child_process child({GLINTRAVEN_ILDA_PROGRAM, "-n", "0", file}, options);
    int out = child.take_stdout();
    ASSERT_GE(out, 0);

    char buffer[65536];
    size_t total = 0;
    while (total < (1u << 20)) { // a forever show keeps writing
        ssize_t got = read(out, buffer, sizeof buffer);
        ASSERT_GT(got, 0);
        total += static_cast<size_t>(got);
    }
    close(out);

    exit_status status = child.wait(std::chrono::seconds(5));
    EXPECT_FALSE(status.timed_out) << "still writing 5 s after its reader went";
    EXPECT_TRUE(status.signaled && status.signal == SIGPIPE) << status.shell_status();
}

TEST(ilda_program, a_failed_write_ends_it_with_a_message) {
    scratch_folder folder;
    std::string file = folder.write("frame.ild", ilda_frame(1, {{0, 0, 0, 0}}));
    program_run run = run_ilda({"-n", "0", file}, "/dev/full");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "glintraven_ilda: writing the command stream failed: No space left on device\n");
}

TEST(ilda_program, bad_command_lines_get_a_message_and_status_2) {
    const struct {
        lines arguments;
        const char *message;
        bool usage; // the help follows the message (not for a value the option refuses)
    } cases[] = {
        {{"-x", "a.ild"}, "glintraven_ilda: unknown option -x", true},
        {{"-f", "0", "--loop", "a.ild"}, "glintraven_ilda: unknown option --loop", true},
        {{"-p"}, "glintraven_ilda: -p needs a value (PPS)", true},
        {{"a.ild", "--loops"}, "glintraven_ilda: --loops needs a value (LOOPS)", true},
        {{}, "glintraven_ilda: no ILDA file given", true},
        {{"-n", "2"}, "glintraven_ilda: no ILDA file given", true},
        {{"-p", "0", "a.ild"},
         "glintraven_ilda: bad value for --point-rate: 0 (a whole number from 1 to 4294967295)",
         false},
        {{"-p", "4294967296", "a.ild"},
         "glintraven_ilda: bad value for --point-rate: 4294967296 (a whole number from 1 to "
         "4294967295)",
         false},
        {{"-f", "-1", "a.ild"},
         "glintraven_ilda: bad value for --frame-rate: -1 (a whole number from 0 to 4294967295)",
         false},
        {{"a.ild", "--loops=2x"},
         "glintraven_ilda: bad value for --loops: 2x (a whole number from 0 to 4294967295)",
         false},
        {{"-m", "0", "a.ild"},
         "glintraven_ilda: bad value for --converter-max: 0 (a whole number from 1 to 65535)",
         false},
        {{"-m65536", "a.ild"},
         "glintraven_ilda: bad value for --converter-max: 65536 (a whole number from 1 to 65535)",
         false},
        {{"-m", "", "a.ild"},
         "glintraven_ilda: bad value for --converter-max:  (a whole number from 1 to 65535)",
         false},
        {{"-m", "0x10", "a.ild"},
         "glintraven_ilda: bad value for --converter-max: 0x10 (a whole number from 1 to 65535)",
         false},
    };
    for (const auto &c : cases) {
        program_run run = run_ilda(c.arguments);
        EXPECT_EQ(run.status, 2) << c.message;
        const std::string message = std::string(c.message) + "\n";
        if (c.usage) {
            EXPECT_EQ(run.err.rfind(message + "Usage: glintraven_ilda [-h]", 0), 0u) << run.err;
        } else {
            EXPECT_EQ(run.err, message);
        }
        EXPECT_EQ(run.out, "");
    }
}

TEST(ilda_program, options_read_as_decimal_wherever_they_stand) {
    scratch_folder folder;
    const std::string one = folder.write("one.ild", ilda_frame(1, {{0, 0, 0, 0}}));
    // 010 is ten, not eight; options after a file count as before it, and after -- every
    // word is a file.
    program_run decimal = run_ilda({"-f", "0", one, "--loops", "010", "-p", "010"});
    program_run spelt = run_ilda({"-f", "0", "-n", "10", "-p", "10", one});
    ASSERT_EQ(decimal.status, 0) << decimal.err;
    EXPECT_EQ(decimal.out, spelt.out);
    EXPECT_NE(decimal.out.find("r=10\n"), std::string::npos);
    program_run ended = run_ilda({"-f", "0", one, "--", "-n"});
    EXPECT_EQ(ended.status, 1);
    EXPECT_EQ(ended.err, "glintraven_ilda: -n: cannot open: No such file or directory\n");
}

TEST(ilda_program, help_describes_every_option_on_standard_output) {
    for (const char *help : {"-h", "--help"}) {
        program_run run = run_ilda({help, "a.ild"});
        EXPECT_EQ(run.status, 0) << help;
        EXPECT_EQ(run.err, "") << help;
        for (const char *option :
             {"-p, --point-rate PPS", "-f, --frame-rate FPS", "-n, --loops LOOPS",
              "-m, --converter-max MAX", "-h, --help", "FILE..."}) {
            EXPECT_NE(run.out.find(option), std::string::npos) << help << ": " << option;
        }
    }
}
} // namespace
