// The probes and the window renderers come with the diagnostics and the windows; until they
// are part of the build, each option says so in one line and ends with the usage status.
#include <cstdio>
#include <cstdlib>

#include "diagnostics/Diagnostics.hpp"

namespace vesk {
namespace {

[[noreturn]] void unavailable(const char* option) {
  std::fprintf(stderr, "%s is not available in this build\n", option);
  std::fflush(stderr);
  std::exit(2);
}

}  // namespace

namespace PanelDump {
void run(const std::string&) { unavailable("--dump-panel"); }
}

}  // namespace vesk
