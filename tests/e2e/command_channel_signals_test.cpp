// The command channel (glintraven_lib) as an outside program links it: the console signals
// are held around its command exchanges only when the program asks for it.
#include "e2e_support.h"

#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace e2e {
namespace {

struct hold_case {
    const char *name;
    std::vector<std::string> args;
    const char *held_in_exchange;
};

void PrintTo(const hold_case &c, std::ostream *os) {
    *os << c.name;
}

class CommandChannelSignals : public testing::TestWithParam<hold_case> {};

TEST_P(CommandChannelSignals, AreHeldAroundAnExchangeOnlyWhenAskedAndLetInAfterIt) {
    virtual_bus bus({device_config{}});
    std::vector<std::string> argv = {bin_path("command_channel_signal_probe")};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    run_result run = run_under(bus, argv, "");

    ASSERT_EQ(run.status.shell_status(), 0) << run.out << without_libusb_log(run.err);
    EXPECT_NE(run.out.find("firmware 2\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("log calls in the exchange: 0\n"), std::string::npos)
        << "the probe saw nothing inside the exchange";
    EXPECT_NE(run.out.find(std::string("SIGINT held in the exchange: ") +
                           GetParam().held_in_exchange + "\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("SIGINT held after it: no\n"), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Choices, CommandChannelSignals,
                         testing::Values(hold_case{"by_default_untouched", {}, "no"},
                                         hold_case{"held_when_asked", {"hold"}, "yes"}),
                         [](const auto &case_info) { return std::string(case_info.param.name); });

// The front end asks for the hold: every command exchange of a whole run holds SIGINT.
TEST(FrontEndSignals, AreHeldAroundEveryCommandExchange) {
    virtual_bus bus({device_config{}});
    const std::string report =
        testing::TempDir() + "transfer_mask_" + std::to_string(getpid()) + ".txt";
    spawn_options options = input_text("r=20000\ne=1\nf\n");
    for (std::string variable : bus.child_environment()) {
        if (variable.starts_with("LD_PRELOAD=")) {
            variable += std::string(":") + GLINTRAVEN_TRANSFER_MASK_PROBE;
        }
        options.environment.push_back(variable);
    }
    options.environment.push_back("GLINTRAVEN_TRANSFER_MASK_REPORT=" + report);
    child_process child({front_end()}, options);
    exit_status status = child.wait(10s);
    ASSERT_EQ(status.shell_status(), 0) << without_libusb_log(child.stderr_text());

    std::ifstream in(report);
    std::string line;
    std::getline(in, line);
    std::remove(report.c_str());
    // The setup's ten exchanges, the rate, the enable, the flush's poll and the shutdown's
    // three: two transfers each.
    EXPECT_EQ(line, "command transfers 32, with SIGINT held 32");
}

} // namespace
} // namespace e2e
