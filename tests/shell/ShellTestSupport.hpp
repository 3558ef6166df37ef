// What the tests that run the real vesk binary read back from its simulated machine: the line
// a headless vesk prints once its status item stands, the default combination's flags, the key
// events it posted, and which socket file the control socket's path names. Each test runs in
// its own Sandbox; nothing here is shared between threads.
#pragma once

#include "RealProcess.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace vesk::testing {

// Printed by a headless vesk once its status item stands and detection is on.
inline const std::string kPositionLine = "vesk: menubar item at 0,0 size 0x0, detection on\n";
inline constexpr long kDefaultFlags = 0x1c0029;        // control + option + command, on key 41
inline constexpr unsigned kModifierMask = 0x00FF0000;  // shift, control, option, command, fn

// Every event line of the sandbox's events.jsonl, in order; a line cut short by a writer that
// is still appending is left out.
inline std::vector<nlohmann::json> postedEvents(const Sandbox& box) {
  std::vector<nlohmann::json> events;
  std::istringstream lines(readFile(box.simDir() / "events.jsonl"));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_discarded()) events.push_back(j);
  }
  return events;
}

// A socket file told apart from the one before it at the same path: a new file may get the
// inode number of one just removed, but not its birth time as well. (Its change time moves
// when vesk sets its mode right after binding, so it would tell one file apart from itself.)
struct SocketFile {
  unsigned long long ino = 0;
  long long bornNs = 0;
  bool operator==(const SocketFile&) const = default;
};

// The socket at `file`, or nothing when no socket is there.
inline std::optional<SocketFile> socketFile(const std::filesystem::path& file) {
  struct statx st {};
  if (::statx(AT_FDCWD, file.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_TYPE | STATX_BTIME, &st) != 0 ||
      !S_ISSOCK(st.stx_mode)) {
    return std::nullopt;
  }
  // Without a birth time, the inode alone, as good as it gets.
  const long long born = (st.stx_mask & STATX_BTIME) ? st.stx_btime.tv_sec * 1'000'000'000LL + st.stx_btime.tv_nsec : 0;
  return SocketFile{st.stx_ino, born};
}

}  // namespace vesk::testing
