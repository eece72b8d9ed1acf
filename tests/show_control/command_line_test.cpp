// The show-control options of the filter and of the player on their command lines: the
// values they refuse and the ways they must not be combined (each refused before any
// socket is opened), and numbers read as decimal. In a loopback-only namespace, as every
// run of these programs.
#include "live_program.h"
#include "program_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
const std::string filter_program = GLINTRAVEN_FILTER_PROGRAM;
const std::string ilda_program = GLINTRAVEN_ILDA_PROGRAM;

// One refused command line and what it must print. The first element of argv is the program's
// path, from which the expected message takes its program name.
struct bad_command_line {
    std::vector<std::string> argv;
    std::string message; // after "PROGRAM: "
    bool usage;          // the help follows the message (not for a value the option refuses)
};

// Runs the command line to its end and checks status, standard error and standard output. The
// checks are EXPECT, so one failing case still lets the remaining cases run, and the printed
// message tells which one it was.
void expect_refused(const bad_command_line &c) {
    const program_run run = run_program(c.argv);
    // Keeps what follows the last slash. Without a slash, rfind gives npos, and adding 1 wraps to
    // 0, so the whole name is kept.
    const std::string program = c.argv[0].substr(c.argv[0].rfind('/') + 1);
    const std::string message = program + ": " + c.message + "\n";
    EXPECT_EQ(run.status, 2) << c.message;
    if (c.usage) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test: the message must come first and the usage line directly after it, while the rest
        // of the help may change freely.
        EXPECT_EQ(run.err.rfind(message + "Usage: " + program + " [-h]", 0), 0u) << run.err;
    } else {
        // Here the comparison is exact, so help text or a second message after the refusal would
        // fail.
        EXPECT_EQ(run.err, message);
    }
    EXPECT_EQ(run.out, "");
}

TEST(ShowControlCommandLine, TheFilterRefusesBadValuesAndCombinations) {
    const std::string endpoint = "[ADDRESS:]PORT, a numeric address and a port from 1 to 65535";
    const std::string &f = filter_program;
    // Several values sit just past a limit: port 65536, universe 64000, and start address 503,
    // since 11 channels from 502 end at slot 512. Universes 0 and 32768 are within the option's
    // own range and are refused only because of the protocol chosen, so they expect the usage
    // text. In the Art-Net case --universe comes before --dmx, so that check has to wait until
    // both options are known.
    const bad_command_line cases[] = {
        {{f, "--osc", "9000", "--osc", "9001"},
         "bad value for --osc: 9001 (one [ADDRESS:]PORT: --osc is given once)",
         false},
        {{f, "--osc", "65536"}, "bad value for --osc: 65536 (" + endpoint + ")", false},
        {{f, "--osc", "localhost:9000"},
         "bad value for --osc: localhost:9000 (" + endpoint + ")",
         false},
        {{f, "--osc=0x2328"}, "bad value for --osc: 0x2328 (" + endpoint + ")", false},
        {{f, "--dmx", "dmx512"}, "bad value for --dmx: dmx512 (artnet or sacn)", false},
        {{f, "--dmx", "sacn", "--universe", "64000"},
         "bad value for --universe: 64000 (a whole number from 0 to 63999)",
         false},
        {{f, "--dmx=sacn", "--dmx-address", "503"},
         "bad value for --dmx-address: 503 (a whole number from 1 to 502)",
         false},
        {{f, "--dmx", "artnet", "--dmx-bind", "::1"},
         "bad value for --dmx-bind: ::1 (a numeric IPv4 address)",
         false},
        {{f, "--allow", "10.0.0.0/33", "--osc", "9000"},
         "bad value for --allow: 10.0.0.0/33 (a network as CIDR (192.0.2.0/24) or one address)",
         false},
        {{f, "--dmx", "sacn", "--universe", "0"}, "--universe for sACN is 1 to 63999", true},
        {{f, "--universe", "32768", "--dmx", "artnet"},
         "--universe for Art-Net is 0 to 32767",
         true},
        {{f, "--dmx-address", "5"}, "--universe, --dmx-address and --dmx-bind need --dmx", true},
        {{f, "--remote-safety"}, "--remote-safety needs --osc", true},
        {{f, "--osc", "9000", "--remote-safety=true"}, "--remote-safety takes no value", true},
        {{f, "--allow", "10.0.0.0/8"}, "--allow needs --osc or --dmx", true},
    };
    for (const bad_command_line &c : cases) {
        expect_refused(c);
    }
}

TEST(ShowControlCommandLine, ThePlayerRefusesBadValuesAndCombinations) {
    const std::string &p = ilda_program;
    // The show file stands before the options in some cases and after them in others, so the
    // refusal must not depend on its place. This test never creates a.ild: the expected message is
    // about the options, not about a file that cannot be read. A frame number of 30 is refused as
    // a value, and so is a sign before the hours. In the case where --osc ends the line, its value
    // is absent, which counts as wrong usage.
    const bad_command_line cases[] = {
        {{p, "--osc", "9000", "--timecode", "artnet", "a.ild"},
         "--osc and --timecode are one or the other: the timecode names every frame",
         true},
        {{p, "--timecode", "midi", "a.ild"}, "bad value for --timecode: midi (artnet)", false},
        {{p, "a.ild", "--timecode-start", "+1:00:00:00"},
         "bad value for --timecode-start: +1:00:00:00 (HH:MM:SS:FF)",
         false},
        {{p, "--timecode-start=00:00:00:30", "a.ild"},
         "bad value for --timecode-start: 00:00:00:30 (HH:MM:SS:FF)",
         false},
        {{p, "--timecode-bind", "::1", "a.ild"},
         "bad value for --timecode-bind: ::1 (a numeric IPv4 address)",
         false},
        {{p, "--osc", "0", "a.ild"},
         "bad value for --osc: 0 ([ADDRESS:]PORT, a numeric address and a port from 1 to 65535)",
         false},
        {{p, "--osc", "9000", "--osc", "9001", "a.ild"},
         "bad value for --osc: 9001 (one [ADDRESS:]PORT: --osc is given once)",
         false},
        {{p, "--osc"}, "--osc needs a value ([ADDRESS:]PORT)", true},
        {{p, "--allow", "127.0.0.1", "a.ild"}, "--allow needs --osc or --timecode", true},
        {{p, "--timecode-start", "01:00:00:00", "a.ild"},
         "--timecode-start and --timecode-bind need --timecode",
         true},
        {{p, "a.ild", "--timecode-bind", "127.0.0.1"},
         "--timecode-start and --timecode-bind need --timecode",
         true},
    };
    for (const bad_command_line &c : cases) {
        expect_refused(c);
    }
}

// A leading zero does not make octal: 0300 is universe 300, whose group is 239.255.1.44
// (192, as octal would read it, is 239.255.0.192); 09001 is port 9001.
TEST(ShowControlCommandLine, NumbersWithALeadingZeroAreDecimal) {
    // The group address shows how the universe was read: 300 is 1 * 256 + 44, which gives the last
    // two bytes, 1.44.
    live_program filter(
        {filter_program, "--dmx", "sacn", "--universe", "0300", "--dmx-address", "010"});
    // EXPECT rather than ASSERT, so that the filter is still closed and waited for when the socket
    // does not appear.
    EXPECT_TRUE(wait_udp_port_taken("239.255.1.44", 5568));
    // The end of input is what lets the filter finish, so it has to come before wait_end.
    filter.close_input();
    EXPECT_EQ(filter.wait_end(), 0) << filter.messages();

    // 9 is not an octal digit, so a reader that took the leading zero as a prefix for octal would
    // stop before it and not reach port 9001.
    live_program osc_filter({filter_program, "--osc", "127.0.0.1:09001"});
    EXPECT_TRUE(wait_udp_port_taken("127.0.0.1", 9001));
    osc_filter.close_input();
    EXPECT_EQ(osc_filter.wait_end(), 0) << osc_filter.messages();
}
} // namespace
