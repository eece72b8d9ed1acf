// Listing (-l) and selection (-s) with several virtual devices, a foreign one among them.
#include "e2e_support.h"
#include "program_run.h"

#include <algorithm>

namespace e2e {
namespace {

device_config glintraven(const std::string &serial) {
    device_config config;
    config.serial = serial;
    return config;
}

device_config foreign_device() {
    device_config config;
    config.serial = "FOREIGN";
    config.vendor_id = 0x1234;
    config.product_id = 0x5678;
    return config;
}

// Serials in the order the listing shows them (libusb's device list order).
std::vector<std::string> listed_serials(const std::string &out) {
    std::vector<std::string> serials;
    for (const std::string &line : lines_of(out)) {
        if (line.starts_with("\tiSerialNumber: ")) {
            serials.push_back(line.substr(16));
        }
    }
    return serials;
}

size_t index_of_serial(virtual_bus &bus, const std::string &serial) {
    for (size_t i = 0; i < bus.device_count(); ++i) {
        if (bus.device(i).config().serial == serial) {
            return i;
        }
    }
    return bus.device_count();
}

int64_t first_time(const device_record &record, event_kind kind) {
    for (const device_event &event : record.events) {
        if (event.kind == kind) {
            return event.time_ns;
        }
    }
    return -1;
}

TEST(Listing, ShowsEveryGlintRavenOnceAndSkipsTheForeignDevice) {
    virtual_bus bus({glintraven("VGR-A"), foreign_device(), glintraven("VGR-B")});
    run_result run = run_front_end(bus, "", {"-l"});

    EXPECT_EQ(run.status.shell_status(), 0);
    EXPECT_EQ(without_libusb_log(run.err), "");
    std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    EXPECT_EQ(lines[0], "Connected GlintRaven units:");
    std::vector<std::string> serials = listed_serials(run.out);
    std::sort(serials.begin(), serials.end());
    EXPECT_EQ(serials, (std::vector<std::string>{"VGR-A", "VGR-B"}));

    EXPECT_EQ(bus.device(1).snapshot().count(event_kind::opened), 0u) << "foreign device opened";
    for (size_t i : {0u, 2u}) {
        bus.device(i).wait_until([](const device_record &r) { return r.open_count == 0; }, 2s);
        device_record record = bus.device(i).snapshot();
        EXPECT_EQ(record.count(event_kind::opened), 1u);
        EXPECT_EQ(record.count(event_kind::closed), 1u);
        EXPECT_EQ(record.count(event_kind::claim), 0u) << "listing claims nothing";
    }
}

TEST(Listing, WithoutAGlintRavenPrintsOnlyTheHeading) {
    virtual_bus bus({foreign_device()});
    run_result listing = run_front_end(bus, "", {"-l"});
    EXPECT_EQ(listing.status.shell_status(), 0);
    EXPECT_EQ(listing.out, "Connected GlintRaven units:\n");

    run_result streaming = run_front_end(bus, "r=20000\n");
    EXPECT_EQ(streaming.status.shell_status(), 1);
    EXPECT_EQ(streaming.out, "");
    EXPECT_EQ(without_libusb_log(streaming.err), "Error finding/opening GlintRaven\n");
}

TEST(Selection, SerialOfTheSecondDeviceOpensReadsAndClosesTheFirstOnTheWay) {
    virtual_bus bus({glintraven("VGR-A"), foreign_device(), glintraven("VGR-B")});
    std::vector<std::string> order = listed_serials(run_front_end(bus, "", {"-l"}).out);
    ASSERT_EQ(order.size(), 2u);
    size_t first = index_of_serial(bus, order[0]);
    size_t second = index_of_serial(bus, order[1]);
    bus.device(first).wait_until([](const device_record &r) { return r.open_count == 0; }, 2s);
    int64_t started = bus.now_ns();

    run_result run = run_front_end(bus, "r=20000\n", {"-s", order[1]});

    EXPECT_EQ(run.status.shell_status(), 0);
    EXPECT_EQ(run.out, setup_stdout(glintraven(order[1])) +
                           "Setting ILDA rate worked: 20000 pps\n" + shutdown_stdout);
    device_record passed = bus.device(first).snapshot();
    device_record chosen = bus.device(second).snapshot();
    auto since = [started](const device_record &record, event_kind kind) {
        return std::count_if(
            record.events.begin(), record.events.end(),
            [&](const device_event &e) { return e.kind == kind && e.time_ns >= started; });
    };
    EXPECT_EQ(since(passed, event_kind::opened), 1);
    EXPECT_EQ(since(passed, event_kind::closed), 1);
    EXPECT_EQ(since(passed, event_kind::claim), 0);
    bool serial_read = std::any_of(passed.events.begin(), passed.events.end(), [&](auto &e) {
        return e.kind == event_kind::string_read && e.value == 3 && e.time_ns >= started;
    });
    EXPECT_TRUE(serial_read) << "the first device's serial was not read";
    int64_t first_closed = -1;
    for (const device_event &event : passed.events) {
        if (event.kind == event_kind::closed && event.time_ns >= started) {
            first_closed = event.time_ns;
        }
    }
    EXPECT_LT(first_closed, first_time(chosen, event_kind::claim))
        << "the first device was still open when the second was taken";
    EXPECT_EQ(chosen.commands_with(command_code::set_ilda_rate).size(), 1u);
}

TEST(Selection, UnknownSerialMatchesNothing) {
    virtual_bus bus({glintraven("VGR-A"), glintraven("VGR-B")});
    run_result run = run_front_end(bus, "r=20000\n", {"-s", "VGR-C"});
    EXPECT_EQ(run.status.shell_status(), 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(without_libusb_log(run.err), "Error finding/opening GlintRaven\n");
    for (size_t i = 0; i < bus.device_count(); ++i) {
        device_record record = bus.device(i).snapshot();
        EXPECT_EQ(record.count(event_kind::opened), 1u);
        EXPECT_EQ(record.count(event_kind::claim), 0u);
    }
}

struct option_case {
    const char *name;
    std::vector<std::string> args;
    int status;
    bool usage_on_stdout; // else the usage text ends standard error
    std::string out;      // before the usage text
    std::string err;      // before the usage text
};

void PrintTo(const option_case &c, std::ostream *os) {
    *os << c.name;
}

std::string usage_text() {
    return front_end() +
           " [OPTION]\n\t-h\tPrint this help text\n\t-l\tLists all connected GlintRavens\n"
           "\t-s <GlintRaven Serial Number>\n\t\tConnect to a specific GlintRaven\n";
}

class Options : public testing::TestWithParam<option_case> {};

TEST_P(Options, AreRefusedOrHelpedBeforeAnyDeviceIsTouched) {
    const option_case &c = GetParam();
    virtual_bus bus({glintraven("VGR-A")});
    run_result run = run_front_end(bus, "r=20000\n", c.args);

    EXPECT_EQ(run.status.shell_status(), c.status);
    EXPECT_EQ(run.out, c.out + (c.usage_on_stdout ? usage_text() : ""));
    EXPECT_EQ(run.err, c.err + (c.usage_on_stdout ? "" : usage_text()));
    EXPECT_EQ(bus.device(0).snapshot().count(event_kind::opened), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Words, Options,
    testing::Values(
        option_case{"help", {"-h"}, 0, true, "", ""},
        option_case{"help_wins_over_list", {"-h", "-l"}, 0, true, "", ""},
        option_case{"unknown_letter", {"-x"}, 1, false, "illegal option -- x\n", ""},
        option_case{"serial_missing", {"-s"}, 1, false, "option requires an argument -- s\n", ""},
        option_case{"list_and_serial",
                    {"-l", "-s", "X"},
                    1,
                    false,
                    "",
                    "Cannot specify both -s and -l flags.\n"},
        option_case{
            "help_twice", {"-h", "-h"}, 1, false, "", "Cannot specify flags more than once.\n"},
        option_case{"long_help", {"--help"}, 1, false, "", ""},
        option_case{"long_help_after_help", {"-h", "--help"}, 1, false, "", ""},
        option_case{"long_word_as_serial", {"-s", "--list"}, 1, false, "", ""},
        option_case{"operand", {"show.txt"}, 1, false, "", ""},
        option_case{"operand_after_options", {"-s", "VGR-A", "show.txt"}, 1, false, "", ""},
        option_case{"operand_after_end_of_options", {"--", "-l"}, 1, false, "", ""}),
    [](const auto &case_info) { return std::string(case_info.param.name); });

TEST(Options, EndOfOptionsAloneIsAccepted) {
    virtual_bus bus({glintraven("VGR-A")});
    run_result run = run_front_end(bus, "", {"-l", "--"});
    EXPECT_EQ(run.status.shell_status(), 0);
    EXPECT_EQ(run.out, "Connected GlintRaven units:\n\tiSerialNumber: VGR-A\n");
}

struct serial_failure_case {
    const char *name;
    std::vector<std::string> args;
    std::string out;
    std::string err;
};

void PrintTo(const serial_failure_case &c, std::ostream *os) {
    *os << c.name;
}

class SerialReadFailure : public testing::TestWithParam<serial_failure_case> {};

TEST_P(SerialReadFailure, StopsTheWalkWithTheLibraryCode) {
    // Both fail, so whichever the list holds first is the one that fails; the walk must
    // stop there and leave the other unopened.
    device_config a = glintraven("VGR-A");
    a.faults = {{fault_kind::serial_read_fails}};
    device_config b = a;
    b.serial = "VGR-B";
    virtual_bus bus({a, b});
    run_result run = run_front_end(bus, "r=20000\n", GetParam().args);

    EXPECT_EQ(run.status.shell_status(), 1);
    EXPECT_EQ(run.out, GetParam().out);
    EXPECT_EQ(without_libusb_log(run.err), GetParam().err);
    size_t opened = bus.device(0).snapshot().count(event_kind::opened) +
                    bus.device(1).snapshot().count(event_kind::opened);
    EXPECT_EQ(opened, 1u);
}

INSTANTIATE_TEST_SUITE_P(ListingAndSelection, SerialReadFailure,
                         testing::Values(serial_failure_case{"listing",
                                                             {"-l"},
                                                             "Connected GlintRaven units:\n",
                                                             "Error obtaining iSerialNumber: -9\n"},
                                         serial_failure_case{"selection",
                                                             {},
                                                             "",
                                                             "Error obtaining iSerialNumber: -9\n"
                                                             "Error finding/opening GlintRaven\n"}),
                         [](const auto &case_info) { return std::string(case_info.param.name); });

} // namespace
} // namespace e2e
