// The stream loop's write policy in-process, with hooks of the test's own and standard input
// a pipe the test writes: pieces that end with a line, the darkness from the control's word
// on, and the beam blanked where it stands once while the input is idle.
#include "filter_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

using namespace glintraven_filter;

namespace {
// Standard input from a pipe for the test's length; `write_end` stays open until closed.
struct input_pipe {
    int saved = dup(STDIN_FILENO);
    int write_end = -1;
    explicit input_pipe(const std::string &text) {
        int ends[2];
        EXPECT_EQ(pipe(ends), 0);
        dup2(ends[0], STDIN_FILENO);
        close(ends[0]);
        write_end = ends[1];
        EXPECT_EQ(write(write_end, text.data(), text.size()),
                  static_cast<ssize_t>(text.size())); // less than a pipe holds
    }
    void close_writer() {
        if (write_end >= 0) {
            close(write_end);
            write_end = -1;
        }
    }
    ~input_pipe() {
        close_writer();
        dup2(saved, STDIN_FILENO);
        close(saved);
    }
    input_pipe(const input_pipe &) = delete;
    input_pipe &operator=(const input_pipe &) = delete;
};

// Keeps every piece written; dark from the `dark_after`th piece on.
class recording_hooks : public filter_loop_hooks {
  public:
    std::vector<std::string> pieces;
    size_t dark_after = static_cast<size_t>(-1);
    bool dark_now = false;
    bool dark() override { return dark_now; }
    long write_some(const char *bytes, size_t size) override {
        pieces.emplace_back(bytes, size);
        dark_now = dark_now || pieces.size() >= dark_after;
        return static_cast<long>(size);
    }
    std::string written() const {
        std::string all;
        for (const std::string &one : pieces) {
            all += one;
        }
        return all;
    }
};

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

TEST(stream_loop, pieces_end_with_a_line_and_what_waits_goes_out_dark_from_the_word_on) {
    std::string input = "r=30000\ne=1\n";
    for (int i = 0; i < 200; ++i) {
        input += "s=100," + std::to_string(1000 + i) + ",300,400,1,1\n";
    }
    input += "f\n";
    input_pipe in(input);
    in.close_writer();
    recording_hooks hooks;
    hooks.hold = 256;
    hooks.piece = 64;
    hooks.dark_after = 3;
    ASSERT_EQ(run_filter_loop(filter_profile{}, &hooks), 0);

    ASSERT_GT(hooks.pieces.size(), 3u);
    size_t lit_bytes = 0;
    for (size_t i = 0; i < hooks.pieces.size(); ++i) {
        EXPECT_LE(hooks.pieces[i].size(), hooks.piece) << i;
        EXPECT_EQ(hooks.pieces[i].back(), '\n') << i;
        lit_bytes += i < 3 ? hooks.pieces[i].size() : 0;
    }
    // Every line comes out once, in order: as it came up to the word, blanked after it.
    const std::vector<std::string> in_lines = lines_of(input);
    const std::vector<std::string> out_lines = lines_of(hooks.written());
    ASSERT_EQ(out_lines.size(), in_lines.size());
    const size_t lit_lines = lines_of(input.substr(0, lit_bytes)).size();
    for (size_t i = 0; i < in_lines.size(); ++i) {
        std::string expected = in_lines[i];
        if (i >= lit_lines && expected.rfind("s=", 0) == 0) {
            expected = expected.substr(0, expected.find(',', 2)) + "," +
                       std::to_string(1000 + (i - 2)) + ",0,0,0,0";
        }
        EXPECT_EQ(out_lines[i], expected) << "line " << i;
    }
}

// Input once, then idle waits (dark from the first of them on), then the end of input.
class idle_hooks : public recording_hooks {
  public:
    input_pipe *in = nullptr;
    int waits = 0;
    bool wait_for_input() override {
        ++waits;
        if (waits == 2) {
            dark_now = true;
        }
        if (waits == 4) {
            in->close_writer();
        }
        return waits == 1 || waits >= 4;
    }
};

TEST(stream_loop, darkness_while_the_input_is_idle_blanks_the_beam_where_it_stands_once) {
    input_pipe in("r=30000\ne=1\ns=5,6,7,8,1,1\n");
    idle_hooks hooks;
    hooks.in = &in;
    hooks.hold = 256;
    hooks.piece = 64;
    ASSERT_EQ(run_filter_loop(filter_profile{}, &hooks), 0);
    EXPECT_EQ(hooks.written(), "r=30000\ne=1\ns=5,6,7,8,1,1\ns=5,6,0,0,0,0\nf\n");
    EXPECT_EQ(hooks.waits, 4);
}
} // namespace
