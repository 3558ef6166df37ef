// Suite files are read from disk, where anything may have been left: every input must either
// load or be kept aside, and a write afterwards must keep every entry that was usable. Inputs
// can be amplified (FuzzInput.hpp) into deep nesting and files beyond the size bound.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "FuzzInput.hpp"
#include "ScratchFolder.hpp"
#include "platform/Defaults.hpp"
#include "platform/Json.hpp"

namespace fs = std::filesystem;
using vesk::platform::Defaults;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path root = [] {
    const fs::path& made = vesk::fuzzing::scratchFolder("vesk-defaults-fuzz");
    setenv("XDG_CONFIG_HOME", made.c_str(), 1);
    return made;
  }();
  const fs::path dir = root / "vesk" / "defaults";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string text = vesk::fuzzing::expandInput(data, size, vesk::platform::json::kMaxTextBytes);
  std::ofstream(dir / "fuzz.json", std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));

  auto suite = Defaults::suite("fuzz");
  const auto before = suite->snapshot();
  for (const auto& [key, value] : before) {
    if (suite->value(key) != value) std::abort();
  }
  if (!suite->setBoolean("\x01written", true)) std::abort();
  const auto after = suite->snapshot();
  for (const auto& [key, value] : before) {
    if (key == "\x01written") continue;
    auto it = after.find(key);
    if (it == after.end() || it->second != value) std::abort();
  }
  suite.reset();
  // A fresh instance reads the file back the same way.
  if (Defaults::suite("fuzz")->snapshot() != after) std::abort();
  return 0;
}
