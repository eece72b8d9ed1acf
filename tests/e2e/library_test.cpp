// glintraven_lib as an outside program links it: the console signals are held around
// its command exchanges only when the program asks for it.
#include "e2e_support.h"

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

class LibrarySignals : public testing::TestWithParam<hold_case> {};

TEST_P(LibrarySignals, AreHeldAroundAnExchangeOnlyWhenAskedAndLetInAfterIt) {
    virtual_bus bus({device_config{}});
    std::vector<std::string> argv = {bin_path("library_signal_probe")};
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

INSTANTIATE_TEST_SUITE_P(Choices, LibrarySignals,
                         testing::Values(hold_case{"by_default_untouched", {}, "no"},
                                         hold_case{"held_when_asked", {"hold"}, "yes"}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace e2e
