#pragma once
// The end-to-end tests use the shared test support (tests/support).
#include "front_end_support.h"

#include <gtest/gtest.h>

namespace e2e {
using namespace glintraven_test;
} // namespace e2e
