/*
 * Hands a URL to the desktop's xdg-open as a separate process. The text is checked first, then the
 * program is looked up on PATH, then it is spawned with its own standard streams and signal state,
 * and a detached thread collects its exit status. The URL travels as a single argument with no
 * shell in between, so characters such as & and ; keep their plain meaning.
 */
#include "platform/UrlOpener.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/SystemLog.hpp"

extern char** environ;

namespace vesk::platform {
namespace fs = std::filesystem;

namespace {

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool isOpenableUrl(std::string_view text) {
  const auto colon = text.find(':');
  // Requiring a letter first also means the text can't begin with a dash and be taken for an
  // option by the opener.
  if (colon == std::string_view::npos || colon == 0 || !isAlpha(text[0])) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = text[i];
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  static constexpr std::string_view kAllowed = "-._~:/?#[]@!$&'()*+,;=";
  // Only the characters are checked, not the structure, so "mailto:" with nothing after it passes.
  // Spaces, quotes, control and non-ASCII bytes must come percent-encoded.
  for (std::size_t i = colon + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Both hex digits must lie inside the text: "a:%41" has size 5 and passes with i at 2, while
      // "a:%4" has size 4 and fails.
      if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
      i += 2;
      continue;
    }
    if (!isAlpha(c) && !isDigit(c) && kAllowed.find(c) == std::string_view::npos) return false;
  }
  return true;
}

std::optional<fs::path> findOnPath(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  const char* env = std::getenv("PATH");
  const std::string path = env != nullptr ? env : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  // For "/a:/b" the pieces are 0-2 and 3-5; start then becomes 6, past the size of 5, which ends
  // the loop.
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find(':', start), path.size());
    const std::string dir = path.substr(start, end - start);
    start = end + 1;
    // By convention an empty PATH entry means the current directory; skipping it keeps a program
    // lying there from being picked up.
    if (dir.empty()) continue;
    fs::path candidate = fs::path(dir) / std::string(name);
    struct stat st {};
    // Directories usually carry the execute bit as well, so access() alone would accept one.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::nullopt;
}

bool openUrl(std::string_view url) {
  const std::string text(url);
  if (!isOpenableUrl(text)) {
    systemLog("vesk: not opening \"" + text + "\": it is no URL");
    return false;
  }
  const auto opener = findOnPath("xdg-open");
  if (!opener) {
    systemLog("vesk: open URL " + text + " (no xdg-open on this machine)");
    return false;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The handler's chatter must not reach our standard error, whose lines are fixed.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);  // nothing of ours reaches the opener
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all;
  sigfillset(&all);
  sigset_t none;
  sigemptyset(&none);
  // Ignored signals and the blocked mask survive exec, so both are reset for the child. Neither
  // set takes effect without its flag below.
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  const std::string program = opener->string();
  // The pointers refer to text, which must live until posix_spawn returns. The list ends with a
  // null pointer.
  std::vector<char*> argv{const_cast<char*>("xdg-open"), const_cast<char*>(text.c_str()), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (rc != 0) {
    systemLog("vesk: could not start " + program + " for " + text + ": " +
              std::error_code(rc, std::generic_category()).message());
    return false;
  }
  // Reap the child without making the caller wait for the desktop's handler.
  std::thread([pid] {
    int status = 0;
    // Only an interrupted wait is repeated; any other result ends the thread.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  // True means the opener was started, not that it managed to show the URL.
  return true;
}

}  // namespace vesk::platform
