#include "shell/MissingResources.hpp"

#include <unistd.h>

#include <exception>
#include <new>
#include <string>

#include "platform/Queue.hpp"
#include "platform/WriteAll.hpp"
#include "sim/HIDEventSystem.hpp"

namespace vesk {
namespace {

std::terminate_handler previousHandler = nullptr;

[[noreturn]] void endWith(const std::string& line) {
  platform::writeStderr(line);
  // _exit() runs no exit handlers: the socket file goes here. Nothing else is torn down, since
  // the threads that were started may still be running.
  platform::hid::removeControlSocketFile();
  ::_exit(1);
}

[[noreturn]] void onTerminate() {
  if (const std::exception_ptr uncaught = std::current_exception()) {
    try {
      std::rethrow_exception(uncaught);
    } catch (const platform::ThreadUnavailable& e) {
      endWith(std::string("vesk: cannot go on without ") + e.what() + "\n");
    } catch (const std::bad_alloc&) {
      endWith("vesk: cannot go on without more memory\n");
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
