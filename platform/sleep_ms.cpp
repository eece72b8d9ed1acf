#include "sleep_ms.h"

#ifdef _WIN32
#include <windows.h>

void sleep_milliseconds(uint32_t milliseconds) {
    Sleep(milliseconds);
}

#else
#include <chrono>
#include <thread>

void sleep_milliseconds(uint32_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
#endif
