// glintraven_filter --osc with Debian's oscsend as the controller, in a network namespace of
// its own with only loopback: every key of the profile's key table changes the output as
// its command-line option does; blackout darkens and holds, also in a bundle with other
// keys (sent with liblo); bad messages, safety keys without --remote-safety and senders
// outside --allow are counted and change nothing.
#include "live_program.h"
#include "profile_keys.h"
#include "program_run.h"

#include <gtest/gtest.h>
#include <lo/lo.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using namespace glintraven_filter;

namespace {
const std::string filter_program = GLINTRAVEN_FILTER_PROGRAM;
// Kept as text because oscsend and lo_address_new take the port as a string; the calls to
// wait_udp_port_taken repeat it as the number 9000, so the two change together.
constexpr const char *osc_port = "9000";
const std::string head = "r=30000\ne=1\n";

// A lit circle of `count` samples, values changing along it.
std::string circle(int count, int phase = 0) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        const double angle = 2 * M_PI * (i + phase) / count;
        char line[64];
        // Keeps every sample lit and within 0 to 4095: x and y run from 547 to 3547, a from 1000
        // to 3990, and b falls no lower than 4095 - 7 * 499 = 602.
        std::snprintf(line, sizeof line, "s=%d,%d,%d,%d,1,1\n",
                      static_cast<int>(2047 + 1500 * std::cos(angle)),
                      static_cast<int>(2047 + 1500 * std::sin(angle)), 1000 + 10 * (i % 300),
                      4095 - 7 * (i % 500));
        text += line;
    }
    return text;
}

// Values travel as text and oscsend converts them by the type tags. T and F carry their value in
// the tag itself, so `values` is empty for them. Returns oscsend's exit status, which says nothing
// about whether the filter took the message.
int send_osc(const std::string &address, const std::string &types,
             const std::vector<std::string> &values) {
    std::vector<std::string> argv = {"oscsend", "127.0.0.1", osc_port, address, types};
    argv.insert(argv.end(), values.begin(), values.end());
    return run_quietly(argv);
}

// Asks for reports until the filter has taken in `total` OSC messages (applied, bad or
// refused): loopback may hand a datagram over a little after its sender has returned.
bool wait_handled(const live_program &filter, int *reports, uint64_t total,
                  std::string *report = nullptr) {
    for (int i = 0; i < 200; ++i) {
        // `*reports` must count every report this filter has been asked for, because report()
        // waits for that many copies in the messages. Passing 3 again after three reports would be
        // met at once by the old ones. A report that does not come is "", which fails the sscanf
        // below and leads to another try.
        const std::string text = filter.report(++*reports);
        unsigned long long applied = 0, bad = 0, refused = 0;
        if (std::sscanf(text.c_str(), "OSC: %llu applied, %llu bad, %llu refused", &applied, &bad,
                        &refused) == 3 &&
            applied + bad + refused >= total) {
            if (report != nullptr) {
                *report = text;
            }
            return true;
        }
    }
    return false;
}

// One setting in two forms: as the command-line option takes it, and as the type tags and
// arguments of an OSC message.
struct key_case {
    std::string option_value; // for --KEY VALUE; empty for a flag
    std::string types;
    std::vector<std::string> values;
};

// A value for each key, chosen by its kind from the table, that differs from its default.
key_case value_for(const profile_key &key) {
    const filter_profile defaults;
    switch (key.kind) {
    case key_kind::flag:
        // A flag is set to the opposite of its default, so one that is on by default is sent as F.
        return {"", defaults.*key.flag ? "F" : "T", {}};
    case key_kind::real:
    case key_kind::count: {
        const double current =
            key.kind == key_kind::real ? defaults.*key.real : double(defaults.*key.count);
        // The first candidate that fits wins: a count skips 0.5 and 0.25 and gets 3 if its range
        // allows and 3 is not its default. All five are exact in a 32-bit float, so the OSC
        // message carries the same number as the option's text, and %g prints the whole ones
        // without an exponent.
        for (double candidate : {0.5, 0.25, 3.0, 100.0, 20000.0}) {
            if ((key.kind == key_kind::real || candidate == std::floor(candidate)) &&
                candidate >= key.lowest && candidate <= key_highest(key, defaults) &&
                candidate != current) {
                char text[32];
                std::snprintf(text, sizeof text, "%g", candidate);
                return {text, key.kind == key_kind::real ? "f" : "i", {text}};
            }
        }
        // Fails the test without stopping it. A key whose range admits none of the candidates
        // needs another one in the list above.
        ADD_FAILURE() << "no test value for " << key.name;
        return {};
    }
    case key_kind::corners:
        return {"-0.9,-1,1,-1,1,1,-1,0.9",
                "ffffffff",
                {"-0.9", "-1", "1", "-1", "1", "1", "-1", "0.9"}};
    case key_kind::window:
        // On a 0 to 4095 scale the circle reaches 1500 / 2047, about 0.73 of the way from centre
        // to edge, so it crosses the borders of this window.
        return {"-0.5,-0.5,0.5,0.5", "ffff", {"-0.5", "-0.5", "0.5", "0.5"}};
    case key_kind::mute:
        return {"0,0,0.5,0.5", "ffff", {"0", "0", "0.5", "0.5"}};
    }
    return {};
}

// Runs the filter twice for each key, once with the option from the start and once with the key
// sent over OSC between the head and the samples, and expects the same output byte for byte.
TEST(FilterOsc, EveryKeysAddressChangesTheOutputAsItsOptionDoes) {
    const std::string samples = circle(400);
    scratch_folder folder;
    const std::string input = folder.write("input", head + samples);
    for (const profile_key &key : profile_keys()) {
        SCOPED_TRACE(key.name);
        const key_case c = value_for(key);
        std::vector<std::string> reference_argv = {filter_program, std::string("--") + key.name};
        if (!c.option_value.empty()) {
            reference_argv.push_back(c.option_value);
        } else if (c.types == "F") {
            // A bare flag option switches on, so a flag that is on by default needs "=false" to
            // match the F message.
            reference_argv.back() += "=false";
        }
        const program_run reference = run_program_reading(reference_argv, input);
        ASSERT_EQ(reference.status, 0) << reference.err;

        std::vector<std::string> argv = {filter_program, "--osc", osc_port};
        // Without this option the filter refuses safety keys, as the next test checks with window,
        // mute and optimise.
        if (key.safety) {
            argv.push_back("--remote-safety");
        }
        live_program filter(argv);
        // A datagram sent before the port is bound would be lost, and oscsend cannot tell.
        ASSERT_TRUE(wait_udp_port_taken("127.0.0.1", 9000)) << filter.messages();
        filter.write_input(head);
        ASSERT_TRUE(filter.wait_output_size(head.size()));
        ASSERT_EQ(send_osc(std::string("/glintraven/filter/") + key.name, c.types, c.values), 0);
        int reports = 0;
        std::string report;
        // The samples wait until the message is counted; written earlier, some could come out with
        // the old value and differ from the reference.
        ASSERT_TRUE(wait_handled(filter, &reports, 1, &report));
        EXPECT_NE(report.find("OSC: 1 applied, 0 bad, 0 refused"), std::string::npos) << report;
        filter.write_input(samples);
        filter.close_input();
        ASSERT_EQ(filter.wait_end(), 0) << filter.messages();
        EXPECT_EQ(filter.output(), reference.out);
    }
}

TEST(FilterOsc, BlackoutHoldsBadMessagesSafetyAndStrangersChangeNothing) {
    live_program filter({filter_program, "--osc", osc_port});
    ASSERT_TRUE(wait_udp_port_taken("127.0.0.1", 9000)) << filter.messages();
    filter.write_input(head);
    size_t written = 0;
    // Each step: a message, then samples, and whether they come out dark.
    const struct {
        const char *address;
        std::string types;
        std::vector<std::string> values;
        bool dark;
    } steps[] = {
        {"/glintraven/filter/blackout", "i", {"1"}, true},
        {"/glintraven/filter/brightness", "s", {"half"}, true}, // bad; still dark
        {"/glintraven/filter/blackout", "T", {}, true},
        {"/glintraven/filter/blackout", "f", {"0"}, false},
        {"/glintraven/filter/brightness", "ff", {"0.5", "0.5"}, false},
        {"/glintraven/filter/gain-a", "", {}, false},
        {"/glintraven/filter/window", "ffff", {"0.9", "0.9", "1", "1"}, false}, // refused
        {"/glintraven/filter/mute", "ffff", {"-1", "-1", "1", "1"}, false},     // refused
        {"/glintraven/filter/optimise", "i", {"12000"}, false},                 // refused
        {"/glintraven/filter/blackout", "F", {}, false},
    };
    const std::string samples = circle(100);
    int reports = 0;
    uint64_t sent = 0;
    for (const auto &step : steps) {
        // The parentheses make a std::string first; `address + " "` alone would add two character
        // pointers, which does not compile.
        SCOPED_TRACE(step.address + (" " + step.types));
        ASSERT_EQ(send_osc(step.address, step.types, step.values), 0);
        ASSERT_TRUE(wait_handled(filter, &reports, ++sent));
        filter.write_input(samples);
        written += 100;
        ASSERT_TRUE(filter.wait_samples(written));
        const std::vector<std::string> out = sample_lines(filter.output());
        const std::vector<std::string> in = sample_lines(samples);
        // The output file holds all steps so far, so only its newest 100 samples are compared. In
        // the third step `written` is 300, and output 200 to 299 is matched with input 0 to 99.
        for (size_t i = written - 100; i < written; ++i) {
            if (step.dark) {
                ASSERT_FALSE(sample_line_lit(out[i])) << out[i];
            } else {
                ASSERT_EQ(out[i], in[i - (written - 100)]);
            }
        }
    }
    const std::string report = filter.report(++reports);
    // Of the ten steps, the four valid blackouts are applied, the two malformed brightness
    // messages and the gain-a without a value are bad, and window, mute and optimise are refused.
    EXPECT_NE(report.find("OSC: 4 applied, 3 bad, 3 refused (safety)"), std::string::npos)
        << report;
    filter.close_input();
    // This filter has to end before the next one starts, since both bind the same port and the
    // wait below would otherwise be met by the old socket.
    EXPECT_EQ(filter.wait_end(), 0);

    // A sender outside --allow: counted, nothing changes.
    live_program guarded({filter_program, "--osc", osc_port, "--allow", "192.0.2.0/24"});
    ASSERT_TRUE(wait_udp_port_taken("127.0.0.1", 9000));
    guarded.write_input(head);
    ASSERT_EQ(send_osc("/glintraven/filter/blackout", "i", {"1"}), 0);
    // A new process has its own messages file, so the count of reports starts again; with the old
    // count, report() would wait for copies that never come.
    reports = 0;
    bool denied = false;
    for (int i = 0; i < 200 && !denied; ++i) {
        denied = guarded.report(++reports).find("senders outside the allow list: 1") !=
                 std::string::npos;
    }
    ASSERT_TRUE(denied);
    guarded.write_input(samples);
    ASSERT_TRUE(guarded.wait_samples(100));
    EXPECT_EQ(sample_lines(guarded.output()), sample_lines(samples));
    guarded.close_input();
    EXPECT_EQ(guarded.wait_end(), 0);
}
// A bundle of messages, each one float, sent at once.
void send_osc_bundle(const std::vector<std::pair<std::string, float>> &messages) {
    lo_address to = lo_address_new("127.0.0.1", osc_port);
    lo_bundle bundle = lo_bundle_new(LO_TT_IMMEDIATE);
    for (const auto &[key, value] : messages) {
        lo_message message = lo_message_new();
        lo_message_add_float(message, value);
        lo_bundle_add_message(bundle, ("/glintraven/filter/" + key).c_str(), message);
    }
    EXPECT_GT(lo_send_bundle(to, bundle), 0);
    // Frees the messages along with the bundle, so they are not freed one by one.
    lo_bundle_free_recursive(bundle);
    lo_address_free(to);
}

// No case may give a lit sample after its bundle, whichever order the keys come in, and the last
// case expects this without any blackout.
TEST(FilterOsc, ABundleWithABlackoutIsDarkAtOnceAndPlaysOutNothingHeld) {
    const std::string samples = circle(400);
    const struct {
        const char *what;
        std::vector<std::pair<std::string, float>> before, bundle;
    } cases[] = {
        {"a long delay, then blackout and the delay off",
         {{"colour-delay", 20000}},
         {{"blackout", 1}, {"colour-delay", 0}}},
        {"the same the other way round",
         {{"colour-delay", 20000}},
         {{"colour-delay", 0}, {"blackout", 1}}},
        {"scale-x 0 with a rotation: every sample on one vertical line",
         {},
         {{"rotate", 10}, {"scale-x", 0}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        live_program filter({filter_program, "--osc", osc_port});
        ASSERT_TRUE(wait_udp_port_taken("127.0.0.1", 9000)) << filter.messages();
        filter.write_input(head);
        int reports = 0;
        uint64_t sent = 0;
        if (!c.before.empty()) {
            send_osc_bundle(c.before);
            sent += c.before.size();
            ASSERT_TRUE(wait_handled(filter, &reports, sent));
        }
        size_t written = 0;
        for (int i = 0; i < 75; ++i, written += 400) {
            filter.write_input(samples); // 30,000 samples: the delay holds light
        }
        // With everything written so far already out, index `written` divides the output into what
        // came before the bundle and what came after.
        ASSERT_TRUE(filter.wait_samples(written));
        send_osc_bundle(c.bundle);
        // The filter counts messages, not datagrams, so a bundle of two adds 2.
        sent += c.bundle.size();
        ASSERT_TRUE(wait_handled(filter, &reports, sent));
        filter.write_input(samples);
        filter.close_input();
        ASSERT_EQ(filter.wait_end(), 0) << filter.messages();
        const std::vector<std::string> out = sample_lines(filter.output());
        ASSERT_GE(out.size(), written + 400);
        size_t lit = 0;
        // Runs to the end of the output rather than over 400 samples, so light that a stage held
        // back and let out when the input closed is counted too.
        for (size_t i = written; i < out.size(); ++i) {
            lit += sample_line_lit(out[i]) ? 1u : 0u;
        }
        EXPECT_EQ(lit, 0u) << "of " << out.size() - written << " samples after the bundle";
    }
}
} // namespace
