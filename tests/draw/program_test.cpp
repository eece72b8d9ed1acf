// glintraven_draw as a program: its stream, its command line and its statuses, and bad
// or hostile SVG files, each refused with a message naming the file and line.
#include "program_run.h"
#include "stream_reader.h"
#include "stream_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace glintraven_stream;

namespace {
// A real icon from the system's icon theme, so the runs expected to return 0 need it installed at
// this path. The bad command lines pass it too, so that the option under test is what fails rather
// than the file.
const std::string icon = "/usr/share/icons/Adwaita/scalable/places/folder-symbolic.svg";

// The tests write just the words after the program's name. The vector is taken by value, so
// putting the program in front changes this copy and not the caller's list, which the bad command
// lines still print after the run.
program_run run_draw(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), GLINTRAVEN_DRAW_PROGRAM);
    return run_program(arguments);
}

// Reads one s= line of lines_of's output (without its newline) with the stream reader for
// the widest converter.
bool read_sample_line(const std::string &line, stream_sample *sample) {
    // lines_of drops the newline, so it is put back before reading. The limit of 65535 admits
    // samples of the default run as well as those of -m 65535. The sample is copied even when the
    // line is of another kind, so callers check the result before using it.
    const stream_command command = read_stream_line(line + "\n", stream_limits{65535});
    *sample = command.sample;
    return command.kind == stream_command_kind::sample;
}

TEST(draw_program, writes_rate_enable_the_frames_and_flush) {
    program_run once = run_draw({"-n", "1", "-p", "20000", icon});
    ASSERT_EQ(once.status, 0) << once.err;
    std::vector<std::string> lines = lines_of(once.out);
    // The smallest possible stream is rate, enable, one sample and the flush. This has to stop the
    // test, since the next lines index into the vector.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "r=20000");
    EXPECT_EQ(lines[1], "e=1");
    EXPECT_EQ(lines.back(), "f");
    // This one frame is the yardstick for the rest of the test: the sample counts of the -n 3 and
    // -d runs are measured in multiples of its size, though they run at other point rates. The
    // rate therefore must not change the number of samples.
    std::vector<std::string> frame = sample_lines(once.out);
    // The content ends blanked where the frame began.
    stream_sample first, last;
    ASSERT_TRUE(read_sample_line(frame.front(), &first)) << frame.front();
    ASSERT_TRUE(read_sample_line(frame.back(), &last)) << frame.back();
    EXPECT_EQ(first.x, last.x);
    EXPECT_EQ(first.y, last.y);
    // The channels are unsigned, so their sum is 0 just when each of them is 0, which is what
    // blanked means throughout these tests.
    EXPECT_EQ(last.a + last.b + last.c + last.d, 0u);
    // Lit samples at full brightness: a at most 4095, b the maximum, c and d 1.
    program_run wide = run_draw({"-n", "1", "-m", "65535", icon});
    ASSERT_EQ(wide.status, 0) << wide.err;
    // Without this flag a frame of nothing but blanked samples would pass the loop below
    // unchecked.
    bool lit_seen = false;
    for (const std::string &line : sample_lines(wide.out)) {
        stream_sample s;
        ASSERT_TRUE(read_sample_line(line, &s)) << line;
        if (s.a + s.b + s.c + s.d != 0) {
            lit_seen = true;
            EXPECT_EQ(s.a, 4095u);
            EXPECT_EQ(s.b, 65535u);
            EXPECT_EQ(s.c + s.d, 2u);
        }
    }
    EXPECT_TRUE(lit_seen);
    // -n repeats the frame; -d fills the time at the frame's length.
    program_run three = run_draw({"-n", "3", icon});
    EXPECT_EQ(sample_lines(three.out).size(), 3 * frame.size());
    // One second at 30000 points a second has room for 30000 samples, but whole frames are played,
    // so the total is the nearest multiple of the frame. With a frame of 700 samples, 43 frames
    // give 30100, off by 100 and within the half frame (350) allowed below.
    program_run second = run_draw({"-d", "1", "-p", "30000", "--frame-info", icon});
    ASSERT_EQ(second.status, 0) << second.err;
    // The division rounds down, so multiplying back gives the same total only if no partial frame
    // was written.
    size_t frames = sample_lines(second.out).size() / frame.size();
    EXPECT_EQ(frames * frame.size(), sample_lines(second.out).size());
    EXPECT_NEAR(static_cast<double>(frames * frame.size()), 30000,
                static_cast<double>(frame.size()) / 2.0 + 1);
    EXPECT_NE(second.err.find("points, lit length"), std::string::npos) << second.err;
    // Every line is one the stream reader accepts, the output a whole number of lines.
    ASSERT_FALSE(three.out.empty());
    EXPECT_EQ(three.out.back(), '\n');
    for (const std::string &line : lines_of(three.out)) {
        // This run had no -m, so its samples must fit a converter maximum of 4095, a tighter check
        // than the 65535 of read_sample_line. Rate, enable and flush lines pass here too, as
        // anything but a rejected line is accepted.
        const stream_command command = read_stream_line(line + "\n", stream_limits{4095});
        EXPECT_NE(command.kind, stream_command_kind::rejected) << line;
    }
}

// The frame's samples: the lit ones' extent, and the moves (consecutive samples at
// different places) to a lit sample and to a blanked one.
struct frame_shape {
    // The limits start inside out, so that the first lit sample sets both ends. A frame with no
    // lit sample leaves each minimum above its maximum, which no expected extent can match.
    long min_x = 1 << 30, max_x = -1, min_y = 1 << 30, max_y = -1;
    size_t lit_moves = 0, blanked_moves = 0;
};

// Compares each sample with the one before it. A move counts as lit or blanked by the sample it
// arrives at, and repeats at one place (dwell and waits) are no moves, so the counts depend on the
// step lengths alone. Blanked samples do not widen the extent.
frame_shape shape_of(const std::string &out) {
    frame_shape shape;
    stream_sample previous;
    bool first = true;
    for (const std::string &line : sample_lines(out)) {
        stream_sample s;
        EXPECT_TRUE(read_sample_line(line, &s)) << line;
        const bool lit = s.a + s.b + s.c + s.d != 0;
        if (lit) {
            shape.min_x = std::min<long>(shape.min_x, s.x);
            shape.max_x = std::max<long>(shape.max_x, s.x);
            shape.min_y = std::min<long>(shape.min_y, s.y);
            shape.max_y = std::max<long>(shape.max_y, s.y);
        }
        if (!first && (s.x != previous.x || s.y != previous.y)) {
            // The conditional yields the counter itself, not a copy, so the increment lands in the
            // chosen field.
            ++(lit ? shape.lit_moves : shape.blanked_moves);
        }
        previous = s;
        first = false;
    }
    return shape;
}

// The lit and blanked lengths that --frame-info printed.
void frame_info_lengths(const std::string &err, double *lit, double *blanked) {
    size_t at = err.find("lit length ");
    ASSERT_NE(at, std::string::npos) << err;
    ASSERT_EQ(std::sscanf(err.c_str() + at, "lit length %lf, blanked length %lf", lit, blanked), 2)
        << err;
}

// Lengths on the command line and in --frame-info are in normalised units: the field is
// u = 2x/dac_max - 1, v = 2y/dac_max - 1, from -1 to 1, so 2 units wide.
TEST(draw_program, lengths_are_in_normalised_units) {
    // The inverse of the mapping above, for the default converter maximum: -1 gives 0, 1 gives
    // 4095, and 0 gives 2047.5, which rounds to 2048.
    auto sample_of = [](double u) { return std::lround((u + 1) / 2 * 4095); };
    // Two lines across a 10 x 10 drawing, x from 1 to 9 at y = 1 and at y = 9: each 0.8
    // of the room the margin leaves, 1.44 units long with a margin of 0.1. Drawn one way
    // and back the other, the blanked moves are the jump between them and the move back.
    const double margin = 0.1, on_step = 0.1, off_step = 0.5;
    const double room = 2 - 2 * margin, side = 0.8 * room;
    scratch_folder folder;
    std::string lines =
        folder.write("lines.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='10' "
                                  "height='10'><line x1='1' y1='1' x2='9' y2='1' stroke='red'/>"
                                  "<line x1='1' y1='9' x2='9' y2='9' stroke='red'/></svg>");
    // The options repeat margin, on_step and off_step as text. Change a constant above and its
    // word here together, or the expected values no longer belong to this run.
    program_run run = run_draw({"-n", "1", "--frame-info", "--margin", "0.1", "--on-step", "0.1",
                                "--off-step", "0.5", lines});
    ASSERT_EQ(run.status, 0) << run.err;
    double lit = 0, blanked = 0;
    frame_info_lengths(run.err, &lit, &blanked);
    EXPECT_NEAR(lit, 2 * side, 1e-4) << run.err;
    // The lines end 8 drawing units apart, as long as each line is, so the jump and the move back
    // also come to 2 x 1.44 = 2.88. The tolerance leaves room for the digits lost in printing.
    EXPECT_NEAR(blanked, 2 * side, 1e-4) << run.err;
    frame_shape shape = shape_of(run.out);
    // The lines span 0.1 to 0.9 of the room: -1 + 0.1 + 0.18 = -0.72 gives sample 573, and 0.72
    // gives 3522. The drawing is symmetric about the centre, so the same two values serve for x
    // and y, whichever way y points.
    const long low = sample_of(-1 + margin + 0.1 * room),
               high = sample_of(-1 + margin + 0.9 * room);
    EXPECT_EQ(shape.min_x, low);
    EXPECT_EQ(shape.max_x, high);
    EXPECT_EQ(shape.min_y, low);
    EXPECT_EQ(shape.max_y, high);
    // A length is cut into equal or shorter steps, so the count rounds up: 1.44 / 0.1 = 14.4 makes
    // 15 lit moves a line, 30 in all. Below, 1.44 / 0.5 = 2.88 makes 3 blanked moves a jump, 6 in
    // all.
    EXPECT_EQ(shape.lit_moves, 2 * static_cast<size_t>(std::ceil(side / on_step)));
    EXPECT_EQ(shape.blanked_moves, 2 * static_cast<size_t>(std::ceil(side / off_step)));
    // The text height: an I is one stroke of the capital height, centred.
    program_run text = run_draw({"-n", "1", "--frame-info", "--text-height", "0.4", "-t", "I"});
    ASSERT_EQ(text.status, 0) << text.err;
    frame_info_lengths(text.err, &lit, &blanked);
    EXPECT_NEAR(lit, 0.4, 1e-4) << text.err;
    shape = shape_of(text.out);
    // Centred on 0, a height of 0.4 runs from -0.2 to 0.2, which are samples 1638 and 2457.
    EXPECT_EQ(shape.min_y, sample_of(-0.2));
    EXPECT_EQ(shape.max_y, sample_of(0.2));
}

TEST(draw_program, text_lines_warn_for_missing_characters_and_long_frames_flicker) {
    // The two escaped bytes are one character in UTF-8, so the warning has to quote both together.
    // A missing character is skipped and the rest drawn, hence status 0.
    program_run text = run_draw({"-n", "1", "-t", "Hi \xC3\xA9", "-t", "there"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.err.find("has no character \"\xC3\xA9\"; skipped"), std::string::npos)
        << text.err;
    // At 1000 points a second even a short text takes too long a frame. That is a warning only:
    // the stream is still written and the status stays 0.
    program_run slow = run_draw({"-n", "1", "-p", "1000", "-t", "Hi"});
    EXPECT_EQ(slow.status, 0);
    EXPECT_NE(slow.err.find("it will flicker"), std::string::npos) << slow.err;
    // Blanks are a valid value for -t but leave no stroke, so this fails as a drawing with status
    // 1, not as a command line with status 2.
    program_run nothing = run_draw({"-n", "1", "-t", "   "});
    EXPECT_EQ(nothing.status, 1);
    EXPECT_NE(nothing.err.find("nothing to draw"), std::string::npos);
    program_run no_font = run_draw({"-n", "1", "--font", "no-such-font", "-t", "x"});
    EXPECT_EQ(no_font.status, 1);
    EXPECT_NE(no_font.err.find("no font no-such-font in"), std::string::npos) << no_font.err;
    scratch_folder folder;
    std::string bad_font = folder.write("bad.jhf", "12345  1JZ\n12345  9MWRF\n");
    program_run broken = run_draw({"--font", bad_font, "-t", "x"});
    EXPECT_EQ(broken.status, 1);
    EXPECT_NE(broken.err.find("glintraven_draw: " + bad_font + ": line 2: "), std::string::npos)
        << broken.err;
}

// Hidden edges: --frame-info gives the lengths of every outline beside the frame's, and
// --all-outlines draws the frame of every outline.
TEST(draw_program, hidden_edges_and_every_outline) {
    scratch_folder folder;
    // Two 6 x 6 squares overlapping in a 4 x 4 one, in a 10 x 10 drawing: 48 of outline,
    // 32 of it visible. The room is 1.9 normalised units for the 10 user units.
    const std::string file = folder.write(
        "squares.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'>"
                       "<rect x='1' y='1' width='6' height='6'/>"
                       "<rect x='3' y='3' width='6' height='6'/></svg>");
    // 1.9 is the 2 units of the field less the default margin on both sides. The visible 32 is the
    // outline of the two squares' union: each loses the two 4-unit pieces inside the other, 48 -
    // 16. In normalised units that is 9.12 for every outline and 6.08 with hidden edges removed.
    const double unit = 1.9 / 10;
    program_run hidden = run_draw({"-n", "1", "--frame-info", file});
    ASSERT_EQ(hidden.status, 0) << hidden.err;
    double all_lit = 0, all_blanked = 0, lit = 0, blanked = 0;
    // The scan starts at this label because the frame's own lengths are printed with the same
    // words.
    const size_t at = hidden.err.find("every outline: ");
    ASSERT_NE(at, std::string::npos) << hidden.err;
    ASSERT_EQ(std::sscanf(hidden.err.c_str() + at,
                          "every outline: lit length %lf, blanked length %lf; hidden edges "
                          "removed: lit length %lf, blanked length %lf",
                          &all_lit, &all_blanked, &lit, &blanked),
              4)
        << hidden.err;
    EXPECT_NEAR(all_lit, 48 * unit, 1e-3);
    EXPECT_NEAR(lit, 32 * unit, 1e-3);
    double frame_lit, frame_blanked;
    frame_info_lengths(hidden.err, &frame_lit, &frame_blanked);
    // Exact equality holds for two numbers read back from text, so both places must print the
    // length with the same digits.
    EXPECT_DOUBLE_EQ(frame_lit, lit);
    program_run every = run_draw({"-n", "1", "--frame-info", "--all-outlines", file});
    ASSERT_EQ(every.status, 0) << every.err;
    frame_info_lengths(every.err, &frame_lit, &frame_blanked);
    EXPECT_NEAR(frame_lit, 48 * unit, 1e-3);
    // With --all-outlines the frame already is that of every outline, so there is nothing to
    // compare and the extra line is left out.
    EXPECT_EQ(every.err.find("every outline: "), std::string::npos) << every.err;
    EXPECT_GT(sample_lines(every.out).size(), sample_lines(hidden.out).size());
}

TEST(draw_program, bad_command_lines_give_status_2_and_the_message_naming_the_option) {
    struct bad_case {
        std::vector<std::string> arguments;
        std::string message; // the first line of standard error
    };
    const std::string whole_rate = "(a whole number from 1 to 4294967295)";
    // The message names the long option even when the letter was given, and quotes the value as
    // typed. Among the rows: -1 after -n is taken as its value, not as another option; an option
    // cut short, as --cover, is unknown rather than completed; and a switch refuses a value
    // attached with =.
    const bad_case cases[] = {
        {{}, "nothing to draw: give an SVG file or -t TEXT"},
        {{"-t", "x", icon}, "one drawing a run: an SVG file or -t text, not both"},
        {{icon, icon}, "one drawing a run: more than one file given"},
        {{"-n", "1", "-d", "1", icon}, "-d and -n both say how long to play: give one"},
        {{"-p", "0", icon}, "bad value for --point-rate: 0 " + whole_rate},
        {{"--point-rate", "0x10", icon}, "bad value for --point-rate: 0x10 " + whole_rate},
        {{"-m", "70000", icon},
         "bad value for --converter-max: 70000 (a whole number from 1 to 65535)"},
        {{"--corner-dwell", "1001", icon},
         "bad value for --corner-dwell: 1001 (a whole number from 0 to 1000)"},
        {{"-n", "-1", icon}, "bad value for --repeat: -1 (a whole number from 0 to 4294967295)"},
        {{"--margin", "0.95", icon}, "bad value for --margin: 0.95 (a number from 0 to 0.9)"},
        {{"--text-height", "2.5", icon},
         "bad value for --text-height: 2.5 (a number above 0 and at most 2)"},
        {{"--text-height", "0", icon},
         "bad value for --text-height: 0 (a number above 0 and at most 2)"},
        {{"--on-step", "0", icon}, "bad value for --on-step: 0 (a number from 2e-04 to 4)"},
        {{"--off-step", "5", icon}, "bad value for --off-step: 5 (a number from 2e-04 to 4)"},
        {{"--flatness", "0.3", icon}, "bad value for --flatness: 0.3 (a number from 2e-06 to 0.2)"},
        {{"--flatness", "x", icon}, "bad value for --flatness: x (a number from 2e-06 to 0.2)"},
        {{"--corner-angle", "nan", icon},
         "bad value for --corner-angle: nan (a number from 0 to 180)"},
        {{"-d", "0", icon}, "bad value for --duration: 0 (a number above 0 and at most 1e+07)"},
        {{"--cover-opacity", "0", icon},
         "bad value for --cover-opacity: 0 (a number above 0 and at most 1)"},
        {{"--cover-opacity", "1.5", icon},
         "bad value for --cover-opacity: 1.5 (a number above 0 and at most 1)"},
        {{"--snap", "0", icon}, "bad value for --snap: 0 (a number from 1e-06 to 0.1)"},
        {{"--snap", "0.2", icon}, "bad value for --snap: 0.2 (a number from 1e-06 to 0.1)"},
        {{"--stroke-outline-width", "-1", icon},
         "bad value for --stroke-outline-width: -1 (a number from 0 to 2)"},
        {{"--font=", "-t", "x"}, "bad value for --font:  (a font name or a .jhf file)"},
        {{"--frame-info=1", icon}, "--frame-info takes no value"},
        {{"--all-outlines=1", icon}, "--all-outlines takes no value"},
        {{"--bogus", icon}, "unknown option --bogus"},
        {{"--cover", "1", icon}, "unknown option --cover"},
        {{"-t"}, "-t needs a value (TEXT)"},
    };
    for (const bad_case &c : cases) {
        program_run run = run_draw(c.arguments);
        std::string shown;
        for (const std::string &word : c.arguments) {
            shown += word + " ";
        }
        EXPECT_EQ(run.status, 2) << shown << run.err;
        // Only the first line is compared, but in full, as some messages are followed by the
        // usage. If there is no newline, find returns npos and substr takes the whole text.
        EXPECT_EQ(run.err.substr(0, run.err.find('\n')), "glintraven_draw: " + c.message) << shown;
        // A refused command line must write nothing to standard output, where a reader of the
        // stream would take it for commands.
        EXPECT_TRUE(run.out.empty()) << shown;
    }
    // A word that is not an option's value leaves the usage after its message.
    program_run unknown = run_draw({"--bogus", icon});
    // The newline in front of the text sought shows that the usage begins on a line of its own,
    // after the message.
    EXPECT_NE(unknown.err.find("\nUsage: glintraven_draw [options] FILE.svg\n"), std::string::npos)
        << unknown.err;
    program_run two_files = run_draw({icon, icon});
    EXPECT_NE(two_files.err.find("\nUsage: glintraven_draw [options] FILE.svg\n"),
              std::string::npos)
        << two_files.err;
    program_run help = run_draw({"-h"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.err.empty()) << help.err;
    // rfind from position 0 can match only at the start, so this checks that the help begins with
    // the usage line. Help that was asked for goes to standard output, unlike the usage after an
    // error.
    EXPECT_EQ(help.out.rfind("Usage: glintraven_draw [options] FILE.svg\n", 0), 0u) << help.out;
    for (const char *option : {"--corner-dwell N", "-p, --point-rate PPS", "--cover-opacity X",
                               "--snap U", "--all-outlines", "--stroke-outline-width U"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    for (const std::string &line : lines_of(help.out)) {
        EXPECT_LE(line.size(), 80u) << line;
    }
    program_run long_help = run_draw({"--help"});
    EXPECT_EQ(long_help.status, 0);
    EXPECT_EQ(long_help.out, help.out);
    // Values may be attached to a long option with = and to a letter directly. 0.9 is also the
    // largest margin accepted, so this run shows that the bound itself is allowed.
    program_run attached = run_draw({"--margin=0.9", "-n1", "-p30000", icon});
    EXPECT_EQ(attached.status, 0) << attached.err;
}

// Whole numbers are decimal: a leading zero makes no octal. The long forms mean what
// the letters do.
TEST(draw_program, whole_numbers_are_decimal_and_long_forms_match_the_letters) {
    program_run once = run_draw({"-n", "1", "-t", "Hi"});
    ASSERT_EQ(once.status, 0) << once.err;
    const size_t frame = sample_lines(once.out).size();
    ASSERT_GT(frame, 0u);
    // Read as octal, 010 would give 8 frames instead of 10; likewise 010000 below would give a
    // rate of 4096.
    program_run ten = run_draw({"-n", "010", "-t", "Hi"});
    ASSERT_EQ(ten.status, 0) << ten.err;
    EXPECT_EQ(sample_lines(ten.out).size(), 10 * frame);
    program_run rate = run_draw({"--repeat=1", "--point-rate", "010000", "--text", "Hi"});
    ASSERT_EQ(rate.status, 0) << rate.err;
    EXPECT_EQ(lines_of(rate.out).front(), "r=10000");
    // The rate goes into the r= line alone: the samples equal those of the run at the default
    // rate.
    EXPECT_EQ(sample_lines(rate.out), sample_lines(once.out));
    // Five dwell points more at each end of the stroke of an I than the default's three.
    program_run dwell =
        run_draw({"-n", "1", "--start-dwell", "08", "--end-dwell", "008", "-t", "I"});
    program_run plain = run_draw({"-n", "1", "-t", "I"});
    ASSERT_EQ(dwell.status, 0) << dwell.err;
    EXPECT_EQ(sample_lines(dwell.out).size(), sample_lines(plain.out).size() + 10);
}

std::string nested_groups(size_t depth) {
    std::string text = "<svg width='10' height='10'>";
    for (size_t i = 0; i < depth; ++i) {
        text += "<g>";
    }
    text += "<rect width='5' height='5'/>";
    for (size_t i = 0; i < depth; ++i) {
        text += "</g>";
    }
    return text + "</svg>";
}

// Ten uses of the level below at each of `levels` levels: 10^levels copies.
std::string use_bomb(int levels) {
    // Seven levels stand for 10,000,000 copies of the path, past the limit of 1,000,000 elements,
    // from a file with just 71 use elements. The count has to be kept while uses are followed, as
    // the file's size gives no hint of it.
    std::string text = "<svg xmlns:xlink='http://www.w3.org/1999/xlink' width='10' height='10'>"
                       "<defs><path id='l0' d='M0 0L1 1'/>";
    for (int level = 1; level <= levels; ++level) {
        text += "<g id='l" + std::to_string(level) + "'>";
        for (int i = 0; i < 10; ++i) {
            text += "<use xlink:href='#l" + std::to_string(level - 1) + "'/>";
        }
        text += "</g>";
    }
    return text + "</defs><use xlink:href='#l" + std::to_string(levels) + "'/></svg>";
}

// A group with a long style, used 10,000 times through four levels of ten uses.
std::string long_attribute_bomb() {
    // The padding makes the style about 1 MiB long, so 10,000 uses read some 10,000 MiB against a
    // limit of 256. The elements drawn stay far below 1,000,000, so it is the attribute limit that
    // stops this file and not the element limit.
    std::string text = "<svg width='10' height='10'><defs><g id='l0' style='fill:#000;" +
                       std::string(1 << 20, ' ') + "'><path d='M0 0h1'/></g>";
    for (int level = 1; level <= 4; ++level) {
        text += "<g id='l" + std::to_string(level) + "'>";
        for (int i = 0; i < 10; ++i) {
            text += "<use href='#l" + std::to_string(level - 1) + "'/>";
        }
        text += "</g>";
    }
    return text + "</defs><use href='#l4'/></svg>";
}

TEST(draw_program, bad_and_hostile_svg_is_refused_with_its_line) {
    struct hostile_case {
        const char *name;
        std::string text;
        std::string message; // in "glintraven_draw: FILE: ..."
    };
    std::string many_segments = "<svg width='10' height='10'>\n<path d='M0 0";
    for (int i = 0; i < 1000001; ++i) {
        many_segments += " L1 1";
    }
    many_segments += "'/></svg>";
    std::string many_curves = "<svg width='10' height='10'>\n";
    // These are 40,000 curves, few enough as written. They pass the limit only once flattened, at
    // more than 25 segments each on average, so the segments must be counted after flattening.
    for (int i = 0; i < 1000; ++i) {
        many_curves += "<path d='M0 0";
        for (int k = 0; k < 20; ++k) {
            many_curves += " C 10 0 0 10 10 10 C 0 10 10 0 0 0";
        }
        many_curves += "'/>\n";
    }
    // Each group scales by 1e9: finite numbers, coordinates that overflow on the way.
    std::string huge_transform = "<svg width='10' height='10'>\n";
    // Forty scales multiply to 1e360, beyond the largest double of about 1.8e308, though each is
    // an ordinary number. Forty levels also stay under the nesting limit of 100, which would
    // otherwise refuse the file first.
    for (int i = 0; i < 40; ++i) {
        huge_transform += "<g transform='scale(1e9)'>";
    }
    huge_transform += "<path d='M0 0 C 1 1 2 2 3 3'/>";
    for (int i = 0; i < 40; ++i) {
        huge_transform += "</g>";
    }
    huge_transform += "</svg>";
    many_curves += "</svg>";
    // Each message is the part the program must print after the file's name, not always all of it:
    // after "not well-formed XML: " the parser's own words follow and are not compared. Those for
    // curves and nothing carry no line, as they concern the drawing as a whole.
    const hostile_case cases[] = {
        {"unclosed", "<svg width='10' height='10'>\n<g>\n<rect width='1' height='1'/>\n</svg>",
         "line 4: not well-formed XML: "},
        {"not_svg", "<html/>", "line 1: not an SVG document"},
        {"empty", "", "line 1: not well-formed XML: "},
        {"entities",
         "<?xml version='1.0'?>\n<!DOCTYPE svg [\n<!ENTITY a 'aaaaaaaaaa'>\n<!ENTITY b "
         "'&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;'>\n]>\n<svg width='10' height='10'><path d='&b;'/></svg>",
         "line 4: the entity b is not plain text (markup or references in its value)"},
        {"entity_reference", "<svg width='10' height='10'>\n<path d='&p;'/></svg>",
         "line 2: bad path data at character 1: expected a path command (a reference to an "
         "entity the document does not declare)"},
        {"absurd", "<svg width='10' height='10'>\n<path d='M 1e300 1 L 0 0'/></svg>",
         "line 2: bad path data at character 3: number out of range"},
        {"nan", "<svg width='10' height='10'>\n<rect width='NaN' height='1'/></svg>",
         "line 2: bad length width=\"NaN\""},
        {"huge_transform", huge_transform, "line 2: coordinates out of range"},
        {"segments", many_segments, "line 2: the drawing has more than 1000000 segments"},
        {"curves", many_curves, "the drawing has more than 1000000 segments"},
        {"deep", nested_groups(100000), "line 1: elements nested more than 100 deep"},
        {"use_cycle", "<svg width='10' height='10'>\n<g id='a'>\n<use href='#a'/></g></svg>",
         "line 3: use refers to an element that holds it"},
        {"use_bomb", use_bomb(7), "line 1: more than 1000000 elements to draw"},
        {"long_attribute_bomb", long_attribute_bomb(),
         "line 1: more than 256 MiB of attributes to read (through use)"},
        {"bad_view_box", "<svg viewBox='0 0 0 10'/>", "line 1: bad viewBox \"0 0 0 10\""},
        {"no_size", "<svg><rect width='1' height='1'/></svg>",
         "line 1: the drawing has no size: it needs a viewBox, or a width and a height"},
        {"nothing", "<svg width='10' height='10'><rect width='1' height='1' fill='none'/></svg>",
         "nothing to draw"},
    };
    scratch_folder folder;
    for (const hostile_case &c : cases) {
        // The case's name becomes the file's name in the one shared folder, so names must differ
        // and be fit for a path.
        std::string file = folder.write(std::string(c.name) + ".svg", c.text);
        program_run run = run_draw({"-n", "1", file});
        // Status 1 is for a drawing that cannot be made, 2 for a wrong command line; here the
        // command line is right.
        EXPECT_EQ(run.status, 1) << c.name << ": " << run.err;
        EXPECT_EQ(run.err.find("glintraven_draw: " + file + ": "), 0u) << c.name << ": " << run.err;
        EXPECT_NE(run.err.find(": " + c.message), std::string::npos) << c.name << ": " << run.err;
        // This holds also for faults found late, such as too many segments after flattening: the
        // drawing has to be complete before the first line of the stream is written.
        EXPECT_TRUE(run.out.empty()) << c.name;
    }
    // A file that cannot be opened has no line to name, so the reason follows the path directly.
    program_run missing = run_draw({"-n", "1", folder.path + "/none.svg"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err.find("glintraven_draw: " + folder.path + "/none.svg: cannot open: "), 0u)
        << missing.err;
}
} // namespace
