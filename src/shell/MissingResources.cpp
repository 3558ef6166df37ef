#include "shell/MissingResources.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <new>
#include <string_view>

#include "platform/Queue.hpp"
#include "platform/WriteAll.hpp"
#include "sim/HIDEventSystem.hpp"

namespace vesk {
namespace {

std::terminate_handler previousHandler = nullptr;

// Builds its line in a buffer of its own: with memory gone, a std::string could throw inside
// the terminate handler, which would abort without the line.
[[noreturn]] void endWithout(const char* what) {
  char line[256];
  const int n = std::snprintf(line, sizeof line, "vesk: cannot go on without %s\n", what);
  if (n > 0) platform::writeStderr(std::string_view(line, std::min<std::size_t>(std::size_t(n), sizeof line - 1)));
  // _exit() runs no exit handlers: the socket file goes here. Nothing else is torn down, since
  // the threads that were started may still be running.
  try {
    platform::hid::removeControlSocketFile();
  } catch (...) {
    // Without memory even for its path, the file stays; the next vesk takes it over.
  }
  ::_exit(1);
}

[[noreturn]] void onTerminate() {
  if (const std::exception_ptr uncaught = std::current_exception()) {
    try {
      std::rethrow_exception(uncaught);
    } catch (const platform::ThreadUnavailable& e) {
      endWithout(e.what());
    } catch (const std::bad_alloc&) {
      endWithout("more memory");
    } catch (...) {
    }
  }
  if (previousHandler != nullptr) previousHandler();
  std::abort();
}

}  // namespace

void endOnMissingResources() {
  const std::terminate_handler previous = std::set_terminate(onTerminate);
  if (previous != onTerminate) previousHandler = previous;
}

}  // namespace vesk
