// glintraven_ilda on real ILDA files made by other tools: each converts, the stream has
// one sample line per point played, and the front end's own interpreter accepts every
// sample line for a device whose converter maximum is 4095.
#include "command_stream.h"
#include "frontend_state.h"
#include "ilda_test_support.h"
#include "test_frontend_state.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {
struct real_file {
    const char *name;
    uint32_t points;          // the file's points: the sample lines with -f 0
    uint32_t default_samples; // the sample lines at 30000 pps and 30 fps
    bool ends_lit = false;    // its last point is lit: a blanked sample follows it
};

// 30000 pps and 30 fps give each frame 1000 points of time. Frames of 1000 points or more
// play once; the 2-frame show's frames of 438 and 437 points play twice; the 12-frame
// show's frames of 136 to 216 points play five to seven times.
const real_file real_files[] = {
    {"ilda-test-pattern.ild", 1191, 1191},       {"title-format1.ild", 1049, 1049, true},
    {"show-format0-19frames.ild", 25704, 25704}, {"show-format5-2frames.ild", 875, 1750},
    {"show-format5-12frames.ild", 1984, 11968},
};

// The front end as after the setup of a device with converter maximum 4095, with a
// sample packet no file fills, so that sample lines are parsed and packed but never sent.
class real_ilda_files : public testing::Test {
  protected:
    void SetUp() override { reset_frontend_state(); }
};

uint32_t sample_lines(const std::vector<std::string> &stream) {
    uint32_t count = 0;
    for (const std::string &line : stream) {
        if (line.rfind("s=", 0) == 0) {
            ++count;
        }
    }
    return count;
}

TEST_F(real_ilda_files, every_file_becomes_a_stream_the_front_end_accepts) {
    REQUIRE_REAL_ILDA_FILES();
    for (const real_file &file : real_files) {
        SCOPED_TRACE(file.name);
        program_run run = run_ilda({real_ilda_path(file.name)});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        std::vector<std::string> stream = lines_of(run.out);
        ASSERT_GE(stream.size(), 3u);
        EXPECT_EQ(stream.front(), "r=30000");
        EXPECT_EQ(stream[1], "e=1");
        EXPECT_EQ(stream.back(), "f");
        EXPECT_EQ(sample_lines(stream), file.default_samples + (file.ends_lit ? 1 : 0));

        current_sample_entry = 0;
        for (size_t i = 2; i + 1 < stream.size(); ++i) {
            std::string line = stream[i] + "\n";
            ASSERT_EQ(line[0], 's') << "line " << i;
            ASSERT_TRUE(process_line(line.c_str(), static_cast<uint32_t>(line.size())))
                << "line " << i << ": " << stream[i];
        }
        // each line packed once
        EXPECT_EQ(current_sample_entry, file.default_samples + (file.ends_lit ? 1 : 0));
    }
}

TEST_F(real_ilda_files, every_point_is_played_once_without_frame_repetition) {
    REQUIRE_REAL_ILDA_FILES();
    for (const real_file &file : real_files) {
        SCOPED_TRACE(file.name);
        program_run run = run_ilda({"-f", "0", real_ilda_path(file.name)});
        ASSERT_EQ(run.status, 0) << run.err;
        std::vector<std::string> stream = lines_of(run.out);
        EXPECT_EQ(sample_lines(stream), file.points + (file.ends_lit ? 1 : 0));
        // The beam is dark when the content ends.
        ASSERT_GE(stream.size(), 4u);
        std::string last = stream[stream.size() - 2];
        EXPECT_TRUE(last.ends_with(",0,0,0,0")) << last;
    }
}
// The shows of Debian's laserboy-indep package (the test set installs it): fonts and
// shows whose indexed points use colour index 64 with the default palette, and one
// with a 24-bit colour table (format 3) for its last frame.
const std::string packaged_show_folder = "/usr/share/laserboy/ild";

struct packaged_show {
    const char *name;
    bool warns; // uses an index past the default palette
};

const packaged_show packaged_shows[] = {
    {"font_arial.ild", true},
    {"font_comic_sans.ild", true},
    {"font_courier_new.ild", true},
    {"font_impact.ild", false},
    {"font_lucida.ild", true},
    {"font_narrow_vector.ild", true},
    {"font_simple_vector.ild", true},
    {"font_times_new_roman.ild", true},
    {"font_wide_vector.ild", true},
    {"formatt.ild", false},
    {"in.ild", true},
};

#define REQUIRE_PACKAGED_SHOWS()                                                                   \
    do {                                                                                           \
        if (!std::filesystem::is_directory(packaged_show_folder)) {                                \
            const char *ci = std::getenv("CI");                                                    \
            if (ci != nullptr && std::string(ci) == "true") {                                      \
                FAIL() << "no " << packaged_show_folder << " (install_deps.sh --tests)";           \
            }                                                                                      \
            GTEST_SKIP() << "no " << packaged_show_folder                                          \
                         << " (Debian's laserboy-indep, install_deps.sh --tests)";                 \
        }                                                                                          \
    } while (false)

std::string file_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

unsigned big_endian_at(const std::string &bytes, size_t at) {
    const unsigned high = static_cast<unsigned char>(bytes[at]);
    const unsigned low = static_cast<unsigned char>(bytes[at + 1]);
    return high << 8 | low;
}

// A section of a file as its header announces it.
struct section {
    size_t at;
    unsigned format;
    unsigned records;
};

// Walks the headers: record sizes by format code, up to the header of no records.
std::vector<section> sections_of(const std::string &bytes) {
    const unsigned record_size[] = {8, 6, 3, 3, 10, 8};
    std::vector<section> sections;
    size_t at = 0;
    while (at + 32 <= bytes.size()) {
        section s{at, static_cast<unsigned char>(bytes[at + 7]), big_endian_at(bytes, at + 24)};
        if (s.records == 0 || s.format > 5) {
            break;
        }
        sections.push_back(s);
        at += 32 + size_t{s.records} * record_size[s.format];
    }
    return sections;
}

// The points, in the order played, whose colour index has no colour: past the palette in
// force (the default's 64 until a palette section) and not coloured by a colour table.
std::vector<bool> past_the_palette(const std::string &bytes) {
    std::vector<bool> past;
    unsigned palette_size = 64;
    unsigned table_entries = 0;
    for (const section &s : sections_of(bytes)) {
        if (s.format == 2) {
            palette_size = s.records;
        } else if (s.format == 3) {
            table_entries = s.records;
        } else {
            const bool indexed = s.format <= 1;
            const size_t record_size = s.format == 0 ? 8 : 6;
            for (unsigned i = 0; i < s.records; ++i) {
                const size_t index_at = s.at + 32 + i * record_size + record_size - 1;
                past.push_back(indexed && i >= table_entries &&
                               static_cast<unsigned char>(bytes[index_at]) >= palette_size);
            }
            table_entries = 0;
        }
    }
    return past;
}

TEST(packaged_shows, every_show_plays_to_its_end_each_point_once_dark_past_the_palette) {
    REQUIRE_PACKAGED_SHOWS();
    for (const packaged_show &show : packaged_shows) {
        SCOPED_TRACE(show.name);
        std::string path = packaged_show_folder + "/" + show.name;
        const std::vector<bool> past = past_the_palette(file_bytes(path));
        const size_t points = past.size();
        ASSERT_GT(points, 0u);
        program_run run = run_ilda({"-f", "0", path});
        EXPECT_EQ(run.status, 0) << run.err;
        std::vector<std::string> samples;
        for (const std::string &line : lines_of(run.out)) {
            if (line.starts_with("s=")) {
                samples.push_back(line);
            }
        }
        bool ended_lit = samples.size() == points + 1;
        ASSERT_TRUE(samples.size() == points || ended_lit)
            << samples.size() << " sample lines for " << points;
        size_t dark_past = 0;
        for (size_t i = 0; i < points; ++i) {
            if (past[i]) {
                EXPECT_TRUE(samples[i].ends_with(",0,0,0,0"))
                    << "point " << i << ": " << samples[i];
                ++dark_past;
            }
        }
        EXPECT_EQ(dark_past > 0, show.warns);
        std::vector<std::string> warnings = lines_of(run.err);
        ASSERT_EQ(warnings.size(), show.warns ? 1u : 0u) << run.err;
        if (show.warns) {
            EXPECT_NE(warnings[0].find(": warning: colour index 64 past the 64 colours of the "
                                       "default palette: blanked"),
                      std::string::npos)
                << warnings[0];
        }
    }
}

TEST(packaged_shows, the_colour_table_gives_each_point_of_the_next_frame_its_colour) {
    REQUIRE_PACKAGED_SHOWS();
    std::string path = packaged_show_folder + "/formatt.ild";
    std::string bytes = file_bytes(path);
    std::vector<section> sections = sections_of(bytes);
    // The table and the frame after it, found by their format codes.
    size_t table = 0;
    while (table + 1 < sections.size() && sections[table].format != 3) {
        ++table;
    }
    ASSERT_LT(table + 1, sections.size());
    const section &colours = sections[table];
    const section &frame = sections[table + 1];
    ASSERT_EQ(frame.format, 1u);
    uint32_t points_before = 0;
    for (size_t i = 0; i < table; ++i) {
        points_before += sections[i].format == 2 ? 0 : sections[i].records;
    }

    program_run run = run_ilda({"-f", "0", path});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> samples;
    for (const std::string &line : lines_of(run.out)) {
        if (line.starts_with("s=")) {
            samples.push_back(line);
        }
    }
    ASSERT_GE(samples.size(), points_before + frame.records);
    uint32_t lit = 0;
    for (uint32_t i = 0; i < frame.records; ++i) {
        size_t record = frame.at + 32 + size_t{i} * 6;
        bool blanked = (static_cast<unsigned char>(bytes[record + 4]) & 0x40) != 0;
        size_t entry = colours.at + 32 + size_t{i} * 3;
        unsigned brightest = 0;
        for (size_t channel = 0; channel < 3; ++channel) {
            brightest =
                std::max<unsigned>(brightest, static_cast<unsigned char>(bytes[entry + channel]));
        }
        unsigned level = blanked ? 0 : (brightest * 4095 + 127) / 255;
        lit += level > 0 ? 1 : 0;
        const std::string &sample = samples[points_before + i];
        std::string fields = sample.substr(sample.find(',', sample.find(',') + 1) + 1);
        ASSERT_TRUE(fields.starts_with(std::to_string(level) + "," + std::to_string(level) + ","))
            << "point " << i << ": " << sample << ", expected brightness " << level;
    }
    EXPECT_GT(lit, frame.records / 2) << "the table's frame is mostly dark";
}
} // namespace
