#pragma once
#include <cstdint>

// Sleeps for `milliseconds` on the calling thread (the whole time, even if a signal
// arrives meanwhile).
void sleep_milliseconds(uint32_t milliseconds);
