// The virtual device as programs meet it through the real libusb: what it shares
// between the programs that open it.
#include "e2e_support.h"

namespace e2e {
namespace {

TEST(VirtualDevice, ClaimedInterfaceIsRefusedToAnotherProgramUntilItsOwnerEnds) {
    device_config config;
    config.playback = playback_mode::stuck; // the first show stays in the buffer
    virtual_bus bus({config});
    child_process first =
        spawn_under(bus, {front_end()}, input_text("r=20000\ne=1\n" + sample_lines(64), true));
    ASSERT_TRUE(bus.device(0).wait_until(samples_received_at_least(64), 10s));

    // The second program is refused as the kernel refuses it, and leaves the show alone.
    run_result second = run_front_end(bus, "r=20000\ne=1\n");
    EXPECT_EQ(second.status.shell_status(), 250) << second.err;
    EXPECT_EQ(without_libusb_log(second.err), "Error claiming control interface: -6\n");
    device_record during = bus.device(0).snapshot();
    EXPECT_EQ(during.outputs_set, (std::vector<uint8_t>{0, 1})) << "the second one switched it";
    EXPECT_EQ(during.commands_with(command_code::clear_ringbuffer).size(), 1u);
    EXPECT_EQ(during.samples_cleared, 0u);

    first.close_stdin();
    EXPECT_EQ(first.wait(10s).shell_status(), 0);
    // Its process has ended: the interfaces are free again.
    run_result third = run_front_end(bus, "r=20000\ne=1\n");
    EXPECT_EQ(third.status.shell_status(), 0) << third.err;
}

} // namespace
} // namespace e2e
