// The ILDA test pattern played end to end: glintraven_ilda piped into glintraven_stdin,
// which streams it through the real libusb to a virtual GlintRaven run by
// glintraven_virtual. The device must play exactly the samples of the stream, lit, and
// the picture it draws must show them.
#include "ilda_test_support.h"
#include "played_samples.h"
#include "stream_text.h"
#include "tool_picture.h"

#include <gtest/gtest.h>

namespace {
TEST(ilda_on_the_virtual_device, the_test_pattern_is_played_and_drawn) {
    REQUIRE_REAL_ILDA_FILES();
    const std::string pattern = real_ilda_path("ilda-test-pattern.ild");
    program_run stream = run_ilda({"-p", "30000", pattern});
    ASSERT_EQ(stream.status, 0) << stream.err;
    const std::vector<std::string> written = sample_lines(stream.out);
    ASSERT_EQ(written.size(), 1191u);

    scratch_folder folder;
    const std::string picture = folder.path + "/ilda-test-pattern.png";
    const std::string table = folder.path + "/played.csv";
    program_run run = run_program({GLINTRAVEN_VIRTUAL_PROGRAM, "--png", picture, "--samples", table,
                                   "--", "sh", "-c",
                                   quoted(GLINTRAVEN_ILDA_PROGRAM) + " -p 30000 " +
                                       quoted(pattern) + " | " + quoted(GLINTRAVEN_STDIN_PROGRAM)});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Setting ILDA rate worked: 30000 pps"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Flush done"), std::string::npos) << run.out;

    const std::vector<played_sample> played = read_played_samples(table);
    ASSERT_EQ(played.size(), written.size());
    for (size_t i = 0; i < played.size(); ++i) {
        ASSERT_EQ(sample_line_text(played[i].sample), written[i]) << "sample " << i;
        ASSERT_TRUE(played[i].enabled) << "sample " << i << " played with the output disabled";
    }

    // The picture: the lines of the pattern drawn in the device's size, not a black square.
    const picture_pixels pixels = bright_pixels(picture);
    EXPECT_EQ(pixels.width, 800);
    EXPECT_EQ(pixels.height, 800);
    EXPECT_GT(pixels.bright, 5000); // the lit lines of the pattern
}
} // namespace
