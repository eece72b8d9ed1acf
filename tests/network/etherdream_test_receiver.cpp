/*
 * Starts the receiver as a child process with no input and waits for its listening message, so
 * that a test can connect straight away.
 */
#include "etherdream_test_receiver.h"
#include "virtual_harness.h"

#include <gtest/gtest.h>

#include <chrono>

namespace ed_test {

std::unique_ptr<glintraven_virtual::child_process> start_receiver(std::vector<std::string> args) {
    args.insert(args.begin(), glintraven_virtual::bin_path("glintraven_etherdream"));
    glintraven_virtual::spawn_options options;
    options.input = glintraven_virtual::stdin_source::null;
    auto receiver = std::make_unique<glintraven_virtual::child_process>(args, options);
    // A failed wait is recorded with the child's error output, yet the child is still returned.
    EXPECT_TRUE(receiver->wait_for_stderr("listening on", std::chrono::seconds(5)))
        << receiver->stderr_text();
    return receiver;
}

} // namespace ed_test
