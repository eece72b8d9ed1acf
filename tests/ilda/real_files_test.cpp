// glintraven_ilda on real ILDA files made by other tools: each converts, the stream has
// one sample line per point played, and the front end's own interpreter accepts every
// sample line for a device whose converter maximum is 4095.
#include "command_stream.h"
#include "frontend_state.h"
#include "ilda_test_support.h"
#include "test_frontend_state.h"

#include <gtest/gtest.h>

#include <cstdlib>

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
        count += line.rfind("s=", 0) == 0 ? 1 : 0;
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
} // namespace
