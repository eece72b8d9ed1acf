#pragma once
// A thread that takes no signals: every signal is blocked in it from its first instruction
// (but for the faults it could cause itself, SIGSEGV and the like),
// so that the process's signals go to the threads that handle them and never land inside
// a library's own work (a signal taken inside libusb's wait can fail a transfer). The
// calling thread's mask is changed only while the thread is created and then put back.
// On Windows, where signals do not reach arbitrary threads, a plain thread. The library
// alone uses it and holds its objects: in the library's namespace, so that its static
// archive exports nothing unprefixed.
#include <functional>
#include <thread>

namespace glintraven_library {

std::thread start_quiet_thread(std::function<void()> body);

} // namespace glintraven_library
