// machine.json is read by every process of ours and may hold anything a person or a program
// left there: reading must never crash, and a permission request written over it must keep
// every setting it held, count the request once (saturating) and grant only on request.
// Inputs can be amplified (FuzzInput.hpp) into deep nesting and oversize files.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "FuzzInput.hpp"
#include "ScratchFolder.hpp"
#include "sim/SimMachine.hpp"

namespace fs = std::filesystem;
using namespace vesk::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path dir = [] {
    const fs::path& made = vesk::fuzzing::scratchFolder("vesk-machine-fuzz");
    setenv("VESK_SIM_DIR", made.c_str(), 1);
    return made;
  }();
  const std::string text = vesk::fuzzing::expandInput(data, size, kMaxMachineFileBytes);
  {
    // Through a new file each time, as an atomic writer leaves it.
    const fs::path tmp = dir / "input.tmp";
    std::ofstream(tmp, std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(text.size()));
    ::chmod(tmp.c_str(), 0600);
    fs::rename(tmp, dir / "machine.json");
  }

  const MachineState before = readMachine();
  const std::int64_t count = permissionRequestCount("input");
  recordPermissionRequest("input");
  MachineState expected = before;
  if (before.grantOnRequest) expected.inputMonitoring = true;
  if (readMachine() != expected) std::abort();
  const std::int64_t next = count == std::numeric_limits<std::int64_t>::max() ? count : count + 1;
  if (permissionRequestCount("input") != next) std::abort();

  // A full write keeps the state and reads back the same.
  if (!writeMachine(expected)) std::abort();
  if (readMachine() != expected) std::abort();
  return 0;
}
