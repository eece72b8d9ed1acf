// The ILDA test pattern played end to end: glintraven_ilda piped into glintraven_stdin,
// which streams it through the real libusb to a virtual GlintRaven run by
// glintraven_virtual. The device must play exactly the samples of the stream, lit, and
// the picture it draws must show them.
#include "ilda_test_support.h"

#include <gtest/gtest.h>

#include <cairo.h>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {
// The fields x, y, a, b, c, d of a sample line, or of a line of the played-samples table
// (index,x,y,a,b,c,d,...) with its index left out; `enabled` is the table's last field.
struct played_sample {
    std::string values;
    bool enabled;
};

std::vector<played_sample> played_samples(const std::string &table) {
    std::vector<played_sample> played;
    std::vector<std::string> rows = lines_of(table);
    for (size_t i = 1; i < rows.size(); ++i) { // after the header line
        std::vector<std::string> fields;
        std::istringstream row(rows[i]);
        for (std::string field; std::getline(row, field, ',');) {
            fields.push_back(field);
        }
        if (fields.size() < 8) {
            ADD_FAILURE() << "short row: " << rows[i];
            continue;
        }
        played.push_back({fields[1] + "," + fields[2] + "," + fields[3] + "," + fields[4] + "," +
                              fields[5] + "," + fields[6],
                          fields.back() == "1"});
    }
    return played;
}

std::string quoted(const std::string &word) {
    return "'" + word + "'";
}

TEST(ilda_on_the_virtual_device, the_test_pattern_is_played_and_drawn) {
    REQUIRE_REAL_ILDA_FILES();
    const std::string pattern = real_ilda_path("ilda-test-pattern.ild");
    program_run stream = run_ilda({"-p", "30000", pattern});
    ASSERT_EQ(stream.status, 0) << stream.err;
    std::vector<std::string> written;
    for (const std::string &line : lines_of(stream.out)) {
        if (line.rfind("s=", 0) == 0) {
            written.push_back(line.substr(2));
        }
    }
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

    std::ifstream table_file(table);
    std::string table_text((std::istreambuf_iterator<char>(table_file)),
                           std::istreambuf_iterator<char>());
    std::vector<played_sample> played = played_samples(table_text);
    ASSERT_EQ(played.size(), written.size());
    for (size_t i = 0; i < played.size(); ++i) {
        ASSERT_EQ(played[i].values, written[i]) << "sample " << i;
        ASSERT_TRUE(played[i].enabled) << "sample " << i << " played with the output disabled";
    }

    // The picture: the lines of the pattern drawn in the device's size, not a black square.
    cairo_surface_t *surface = cairo_image_surface_create_from_png(picture.c_str());
    ASSERT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS) << picture;
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    EXPECT_EQ(width, 800);
    EXPECT_EQ(height, 800);
    const unsigned char *pixels = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    int bright_green = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint32_t pixel;
            std::memcpy(&pixel, pixels + y * stride + x * 4, sizeof pixel);
            bright_green += ((pixel >> 8) & 0xFF) > 200 ? 1 : 0;
        }
    }
    cairo_surface_destroy(surface);
    EXPECT_GT(bright_green, 5000); // the lit lines of the pattern
}
} // namespace
