// The stages' point interface: the same samples as the text adapter gives for a table of
// profiles (the point side fed by the test's own events, no lines written or read), the
// drain of what the colour delay holds, and frame ends in order among the samples.
#include "filter_pipeline.h"
#include "filter_test_support.h"
#include "stream_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace glintraven_filter;
using glintraven_stream::stream_sample;

namespace {

// What a sink was given: samples, and the frame ends among them as an event of their own.
struct event {
    // A frame end is stored with an empty sample, so the defaulted comparison finds any two frame
    // ends equal and never equal to a sample.
    bool frame_end = false;
    stream_sample sample;
    friend bool operator==(const event &, const event &) = default;
};

struct recording_sink final : sample_sink {
    // Samples and frame ends share one list because their order is part of what is compared; a
    // separate count of ends would miss one that came too early.
    std::vector<event> events;
    void sample(const stream_sample &sample) override { events.push_back({false, sample}); }
    void frame_end() override { events.push_back({true, {}}); }
};

// Comparing the text instead of the events makes a failed check print the lines that differ.
std::string describe(const std::vector<event> &events) {
    std::string text;
    for (const event &e : events) {
        text += e.frame_end ? std::string("f\n")
                            : sample_line(e.sample.x, e.sample.y, e.sample.a, e.sample.b,
                                          e.sample.c, e.sample.d);
    }
    return text;
}

// The input, as the test gives it to each side.
enum class step_kind { sample, rate, enable, frame, comment };
struct step {
    // The kind decides which field is read: `sample` only for a sample step, `rate` only for a
    // rate step. The others carry neither.
    step_kind kind;
    stream_sample sample;
    uint32_t rate = 0;
};

// Samples over the whole field (a wide converter's), lit and dark in runs, with standing
// runs, long jumps, rate changes, comments and frame ends between them.
std::vector<step> mixed_input() {
    std::vector<step> steps;
    // The rate comes before the first sample because the dwell limit is given in milliseconds and
    // needs a rate to become a number of samples.
    steps.push_back({step_kind::rate, {}, 30000});
    uint32_t seed = 12345;
    auto next = [&seed] {
        // The seed is fixed and unsigned overflow wraps, so each run gives the same steps. The
        // shift drops the low bits, which repeat soonest in such a generator, and the mask leaves
        // 0 to 65535, the whole range of the profiles' `dac_max`.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) & 0xffff;
    };
    for (int i = 0; i < 3000; ++i) {
        stream_sample s;
        // Remainders 81 to 96 stand, so 16 samples in a row share one place. At 30000 points/s
        // that is about 0.53 ms, past both dwell limits used below (0.2 and 0.1 ms).
        const bool stands = i % 97 > 80; // a standing run
        s.x = stands ? 30000 : next();
        s.y = stands ? 20000 : next();
        // Blocks of 13 samples: one dark, then two lit. Samples 0 to 12 are dark, 13 to 38 lit, 39
        // to 51 dark again, so the edges between light and dark fall at changing points of the
        // standing runs.
        const bool lit = (i / 13) % 3 != 0;
        s.a = lit ? next() % 4096 : 0;
        s.b = lit ? next() : 0;
        s.c = lit ? 1 : 0;
        // This one alternates on dark samples too, so a stage that drops or shifts it while
        // blanked shows up in the comparison.
        s.d = static_cast<uint32_t>(i % 2);
        steps.push_back({step_kind::sample, s});
        // At most one extra step follows a sample. The odd periods spread them: frame ends after
        // samples 400, 801 and so on, rates after 732 (45000), 1465 (12000), 2198 and 2931, and
        // the enable step only after 1110 and 2221.
        if (i % 401 == 400) {
            steps.push_back({step_kind::frame, {}});
        } else if (i % 733 == 732) {
            steps.push_back({step_kind::rate, {}, i % 2 ? 12000u : 45000u});
        } else if (i % 509 == 508) {
            steps.push_back({step_kind::comment, {}});
        } else if (i % 1111 == 1110) {
            steps.push_back({step_kind::enable, {}});
        }
    }
    return steps;
}

// A pipeline for `profile`, under a blackout as the live control puts one when `dark`.
void start_dark_or_not(filter_pipeline *pipeline, const filter_profile &profile, bool dark) {
    // The start comes first, since it sets the pipeline up from the profile, and the blackout is
    // laid over that. `stages_on` must be raised with it: a profile with no stage on passes
    // samples through unchanged, and the blackout alone would then have no effect.
    filter_start(pipeline, profile);
    pipeline->dark = dark;
    pipeline->stages_on = pipeline->stages_on || dark;
}

// The points' side: the calls straight from the steps, to a pipeline started.
std::vector<event> through_points(filter_pipeline *pipeline, const std::vector<step> &steps) {
    recording_sink sink;
    for (const step &s : steps) {
        switch (s.kind) {
        case step_kind::sample:
            EXPECT_TRUE(filter_sample(pipeline, s.sample, &sink));
            break;
        case step_kind::rate:
            // What the delay holds goes out before the rate changes, so those samples stay ahead
            // of the change, as they do on the text side. Swapping the two calls would count them
            // by the new rate.
            filter_drain(pipeline, &sink);
            filter_set_rate(pipeline, s.rate);
            break;
        case step_kind::enable:
            // Enabling has no call of its own here. The drain stands for what the text side does
            // at an `e=1` line, and leaving it out would shift the colours of the samples after
            // it.
            filter_drain(pipeline, &sink);
            break;
        case step_kind::frame:
            // No drain is needed first: the frame end flushes the held samples itself and then
            // reports the end.
            filter_frame_end(pipeline, &sink);
            break;
        // A comment does nothing, so the text side must not drain at one either; if it did, the
        // samples after it would start blanked and differ.
        case step_kind::comment:
            break;
        }
    }
    // Matches `filter_finish` on the text side, so the last held samples are compared too.
    filter_drain(pipeline, &sink);
    return sink.events;
}

// The step as a line of the stream.
std::string line_of(const step &s) {
    if (s.kind == step_kind::sample) {
        return sample_line(s.sample.x, s.sample.y, s.sample.a, s.sample.b, s.sample.c, s.sample.d);
    }
    if (s.kind == step_kind::rate) {
        std::string line;
        glintraven_stream::append_rate_line(&line, s.rate);
        return line;
    }
    return s.kind == step_kind::enable  ? "e=1\n"
           : s.kind == step_kind::frame ? "f\n"
                                        : "# between\n";
}

// The text side: the steps as lines through filter_line, the output read back.
std::vector<event> through_text(filter_pipeline *pipeline, const std::vector<step> &steps) {
    filter_output out;
    for (const step &s : steps) {
        const std::string line = line_of(s);
        EXPECT_TRUE(filter_line(pipeline, line.data(), static_cast<uint32_t>(line.size()), &out));
    }
    // The finish must come before the output is read, or the samples still held by the delay would
    // be missing at the end.
    filter_finish(pipeline, &out);
    std::vector<event> events;
    const std::string text(out.bytes.data(), out.size);
    size_t at = 0;
    while (at < text.size()) {
        // `end` is one past the newline, so the line keeps it and can equal "f\n". This relies on
        // each output line ending in a newline.
        const size_t end = text.find('\n', at) + 1;
        const std::string line = text.substr(at, end - at);
        if (line == "f\n") {
            events.push_back({true, {}});
        } else if (line[0] == 's') {
            // Rate, enable and comment lines match neither branch and are skipped, because the
            // sink on the points' side has no event for them.
            const read_sample r = samples_of(line).at(0);
            events.push_back({false,
                              {static_cast<uint32_t>(r.x), static_cast<uint32_t>(r.y),
                               static_cast<uint32_t>(r.a), static_cast<uint32_t>(r.b),
                               static_cast<uint32_t>(r.c), static_cast<uint32_t>(r.d)}});
        }
        at = end;
    }
    return events;
}

// The corners go round in order from (u0, v0), since a polygon's points must follow its edge;
// listing them by rows would make the sides cross.
field_polygon box(double u0, double v0, double u1, double v1) {
    return {{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}};
}

TEST(filter_points, the_points_give_the_samples_and_frame_ends_of_the_text_for_each_profile) {
    struct profile_case {
        const char *name;
        filter_profile profile;
        bool dark = false;
    };
    std::vector<profile_case> cases;
    auto add = [&cases](const char *name, auto set, bool dark = false) {
        filter_profile profile;
        // The samples reach 65535. With the default range a pipeline with a stage on refuses
        // values above 4095, and most steps would fail.
        profile.dac_max = 65535;
        set(&profile);
        cases.push_back({name, profile, dark});
    };
    add("no stage", [](filter_profile *) {});
    add("geometry", [](filter_profile *p) {
        p->swap_xy = true;
        p->scale_x = 0.7;
        p->rotate = 20;
        p->offset_y = 0.1;
        // The corners are u,v pairs from the bottom left, so index 4 is the u of the top-right
        // one. Moving it alone makes the field uneven, which scaling and rotation cannot do.
        p->corners[4] = 0.8;
    });
    add("geometry off the field", [](filter_profile *p) { p->scale_x = 1.6; });
    add("colour and its delay", [](filter_profile *p) {
        p->gain_a = 0.6;
        p->min_b = 300;
        p->colour_delay = 7;
    });
    add("step limit", [](filter_profile *p) { p->max_step = 900; });
    add("zones and dwell", [](filter_profile *p) {
        p->has_window = true;
        p->window = box(-0.8, -0.9, 0.9, 0.8);
        p->mute.push_back(box(-0.2, -0.2, 0.3, 0.25));
        p->dwell_limit = 0.2;
    });
    add("every stage", [](filter_profile *p) {
        p->invert_y = true;
        p->scale_y = 0.8;
        p->colour_delay = 4;
        p->brightness = 0.7;
        p->max_step = 1500;
        p->mute.push_back(box(0.1, 0.1, 0.5, 0.6));
        p->dwell_limit = 0.1;
    });
    add(
        "blackout over every stage",
        [](filter_profile *p) {
            p->colour_delay = 4;
            p->max_step = 1500;
            p->mute.push_back(box(0.1, 0.1, 0.5, 0.6));
        },
        true);
    // The profile itself turns no stage on, so this case passes only if the blackout raises
    // `stages_on`.
    add(
        "blackout alone", [](filter_profile *) {}, true);

    const std::vector<step> steps = mixed_input();
    for (const profile_case &c : cases) {
        // Each side needs a pipeline of its own, because one keeps state between samples, such as
        // held colours and the rate.
        filter_pipeline by_points, by_text;
        start_dark_or_not(&by_points, c.profile, c.dark);
        start_dark_or_not(&by_text, c.profile, c.dark);
        const std::vector<event> points = through_points(&by_points, steps);
        const std::vector<event> text = through_text(&by_text, steps);
        // Counts the events that agree from the start. Both sides match only if this reaches both
        // lengths, which also catches one list being a mere beginning of the other. The message
        // then names the first difference instead of printing thousands of events.
        size_t same = 0;
        while (same < points.size() && same < text.size() && points[same] == text[same]) {
            ++same;
        }
        ASSERT_TRUE(same == points.size() && same == text.size())
            << c.name << ": " << points.size() << " events by points, " << text.size()
            << " by text, the first different one at " << same;
        // Two empty outputs would also agree. Each of the 3000 samples put in must give at least
        // one out, even when it is blanked.
        ASSERT_GE(points.size(), 3000u) << c.name;
    }
}

TEST(filter_points, drain_flushes_the_delay_at_the_last_position_and_frame_ends_follow_it) {
    filter_profile profile;
    profile.colour_delay = 3;
    filter_pipeline pipeline;
    filter_start(&pipeline, profile);
    filter_set_rate(&pipeline, 20000);
    recording_sink sink;
    for (uint32_t i = 0; i < 5; ++i) {
        // The third value is i + 1, so each colour tells which sample it came from: colour 1
        // entered at x = 0 and, with a delay of 3, must leave at x = 3.
        ASSERT_TRUE(filter_sample(&pipeline, {i, 7, i + 1, 0, i % 2, 0}, &sink));
    }
    filter_frame_end(&pipeline, &sink);
    filter_frame_end(&pipeline, &sink); // holds nothing now: the end alone
    // One sample after the drain shows that the delay starts again from empty. Its place comes out
    // dark at once, and the drain then adds two more blanks and colour 11, all at x = 10.
    ASSERT_TRUE(filter_sample(&pipeline, {10, 7, 11, 0, 0, 0}, &sink));
    filter_drain(&pipeline, &sink);
    filter_drain(&pipeline, &sink); // nothing more
    const std::vector<event> expected = {
        {false, {0, 7, 0, 0, 0, 0}}, // the first N blanked
        {false, {1, 7, 0, 0, 0, 0}},
        {false, {2, 7, 0, 0, 0, 0}},
        {false, {3, 7, 1, 0, 0, 0}},
        {false, {4, 7, 2, 0, 1, 0}},
        {false, {4, 7, 3, 0, 0, 0}}, // held, drained at the last position
        {false, {4, 7, 4, 0, 1, 0}},
        {false, {4, 7, 5, 0, 0, 0}},
        {true, {}},
        {true, {}},
        {false, {10, 7, 0, 0, 0, 0}}, // afresh after the drain
        {false, {10, 7, 0, 0, 0, 0}},
        {false, {10, 7, 0, 0, 0, 0}},
        {false, {10, 7, 11, 0, 0, 0}},
    };
    EXPECT_EQ(describe(sink.events), describe(expected));
}

TEST(filter_points, a_sample_outside_the_bounds_is_refused_with_a_stage_on_and_passed_without) {
    // Each row is one past the limit in a single field, so every field's check is proved on its
    // own: 4095 for the first four, 1 for the last two.
    const stream_sample outside[] = {
        {4096, 0, 1, 0, 0, 0}, {0, 4096, 1, 0, 0, 0}, {0, 0, 4096, 0, 0, 0},
        {0, 0, 0, 4096, 0, 0}, {0, 0, 0, 0, 2, 0},    {0, 0, 0, 0, 0, 2},
    };
    filter_profile on;
    on.max_step = 100;
    for (const stream_sample &sample : outside) {
        filter_pipeline pipeline;
        filter_start(&pipeline, on);
        recording_sink sink;
        EXPECT_FALSE(filter_sample(&pipeline, sample, &sink));
        EXPECT_TRUE(sink.events.empty());
        // Starting the same pipeline again with a default profile turns the stage off. The sink is
        // still empty from the refusal, so exactly the one unchanged sample is expected.
        filter_start(&pipeline, filter_profile{});
        EXPECT_TRUE(filter_sample(&pipeline, sample, &sink));
        EXPECT_EQ(describe(sink.events), describe({{false, sample}}));
    }
    filter_pipeline pipeline;
    filter_start(&pipeline, on);
    recording_sink sink;
    // The limits themselves are allowed: the greatest value in every field at once passes with a
    // stage on.
    EXPECT_TRUE(filter_sample(&pipeline, {4095, 4095, 4095, 4095, 1, 1}, &sink));
}

TEST(filter_points, a_rate_of_0_is_refused_and_the_dwell_limit_keeps_counting_by_the_last) {
    filter_profile profile;
    profile.dwell_limit = 1; // ms: 30 samples at 30,000 points/s
    filter_pipeline pipeline;
    filter_start(&pipeline, profile);
    ASSERT_TRUE(filter_set_rate(&pipeline, 30000));
    // The refusal must leave 30000 in force, as the count of lit samples below depends on it.
    EXPECT_FALSE(filter_set_rate(&pipeline, 0));
    recording_sink sink;
    // 100 samples at one place last about 3.3 ms, well past the limit of 1 ms.
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(filter_sample(&pipeline, {2000, 2000, 4095, 0, 1, 0}, &sink));
    }
    size_t lit = 0;
    for (const event &e : sink.events) {
        lit += glintraven_stream::sample_is_lit(e.sample) ? 1u : 0u;
    }
    // 1 ms is 30 samples; the range leaves room for how the stage counts the first and last of
    // them. Too few lit would mean blanking early, too many a limit counted by another rate.
    EXPECT_GE(lit, 25u);
    EXPECT_LE(lit, 31u);
    // Once reached, the limit keeps the beam dark for as long as it stands, so the last sample
    // must still be blanked.
    EXPECT_FALSE(glintraven_stream::sample_is_lit(sink.events.back().sample));
}

} // namespace
