#pragma once
// The one scratch folder of a fuzz process: made under the temporary folder on first use and
// removed, with everything in it, when the process exits normally, so that a replay of the
// corpus leaves nothing behind. A run that stops on a finding leaves it for a look.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace vesk::fuzzing {

// `prefix` names the folder ("vesk-defaults-fuzz" gives /tmp/vesk-defaults-fuzz-XXXXXX); only
// the first call's prefix counts.
inline const std::filesystem::path& scratchFolder(const char* prefix) {
  // Never destroyed, so the exit handler can still read it after static destructors ran.
  static const std::filesystem::path* const root = [prefix] {
    std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    return new std::filesystem::path(tmpl);
  }();
  static const bool removedAtExit = [] {
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(*root, ec);
    });
    return true;
  }();
  (void)removedAtExit;
  return *root;
}

}  // namespace vesk::fuzzing
