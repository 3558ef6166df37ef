// Datagrams of the control socket come from whoever can reach it: every text must either be
// refused or parse into a command within its bounds whose canonical text parses back to it,
// and a datagram cut short must never run. Inputs can be amplified (FuzzInput.hpp) past the
// socket's bound.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "FuzzInput.hpp"
#include "ScratchFolder.hpp"
#include "sim/HIDEventSystem.hpp"
#include "sim/SimCommands.hpp"

using namespace vesk::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = [] {
    setenv("VESK_SIM_DIR", vesk::fuzzing::scratchFolder("vesk-command-fuzz").c_str(), 1);
    return true;
  }();
  (void)ready;
  const std::string text = vesk::fuzzing::expandInput(data, size, hid::kMaxControlDatagram);
  std::string error;
  const auto command = parseSimCommand(text, &error);
  if (command) {
    if (!error.empty() && error.find('\n') != std::string::npos) std::abort();
    const SimCommand& c = *command;
    if (c.count < 1 || c.count > 100 || !(c.gapMs >= 0 && c.gapMs <= 10000) || !(c.g > 0 && c.g <= 16) ||
        (c.axis != 'x' && c.axis != 'y' && c.axis != 'z') || c.keys < 1 || c.keys > 10000 ||
        !(c.intervalMs > 0 && c.intervalMs <= 10000))
      std::abort();
    const auto again = parseSimCommand(formatSimCommand(c));
    if (!again || !(*again == c)) std::abort();
  } else if (error.empty() || error.find('\n') != std::string::npos) {
    std::abort();  // a refusal says why, on one line
  }
  // As the socket hands it over: what fits in the buffer, and the datagram's own length.
  const std::size_t kept = std::min(text.size(), hid::kMaxControlDatagram);
  hid::handleControlDatagram(std::string_view(text).substr(0, kept), text.size());
  return 0;
}
