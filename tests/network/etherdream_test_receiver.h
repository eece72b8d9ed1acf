#pragma once
// glintraven_etherdream run as a child by the tests that talk to it over loopback.
#include "child_process.h"

#include <memory>
#include <string>
#include <vector>

namespace ed_test {

// The receiver with `args`, its output captured, once it listens (a receiver that does not
// say so within 5 s is a test failure).
std::unique_ptr<glintraven_virtual::child_process>
start_receiver(std::vector<std::string> args = {});

} // namespace ed_test
