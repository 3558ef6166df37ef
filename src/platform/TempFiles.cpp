/*
 * Puts the writer's process id into each temporary name and later reads it back to decide whether
 * a leftover file may go. Creating and sweeping share only that name layout, so a change to how
 * names are built needs the same change in the parser. Neither call writes or renames the file;
 * the descriptor and the finished name go to the caller.
 */
#include "platform/TempFiles.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <mutex>
#include <set>
#include <string_view>

#include "platform/SystemLog.hpp"

namespace vesk::platform {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMarker = ".tmp-";
constexpr time_t kStaleAfterSeconds = 60 * 60;

// The writing process of a name "<target>.tmp-<pid>-<rest>", or 0 when the name is not ours.
pid_t writerOf(std::string_view name) {
  // The last marker counts, since the target's own name may contain one. "a.json.tmp-812-3" gives
  // 812; "a.json.tmp-812" gives 0, as no dash follows the digits.
  const auto at = name.rfind(kMarker);
  if (at == std::string_view::npos || at == 0) return 0;
  const std::string_view tail = name.substr(at + kMarker.size());
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(tail.data(), tail.data() + tail.size(), pid);
  if (ec != std::errc{} || pid <= 0 || end == tail.data() + tail.size() || *end != '-') return 0;
  return pid;
}

// Signal 0 delivers nothing and only tests for the process. EPERM means it exists under another
// user, so that counts as alive.
bool processGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

int createTemporaryFor(const fs::path& target, mode_t mode, std::string& name) {
  static std::atomic<unsigned> counter{0};
  // A name can be taken by a stale file of an earlier process that had our id; take the next.
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = target.string() + std::string(kMarker) + std::to_string(::getpid()) + "-" +
           std::to_string(counter.fetch_add(1));
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

int removeStaleTemporaries(const fs::path& folder) {
  {
    static std::mutex mutex;
    static std::set<std::string> done;
    std::lock_guard lock(mutex);
    // The folder is marked before it is opened, so a failed open is not tried again.
    if (!done.insert(folder.lexically_normal().string()).second) return 0;
  }
  const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return 0;
  // From here closedir() closes dfd too; the loop still needs it for fstatat and unlinkat.
  DIR* dir = ::fdopendir(dfd);
  if (dir == nullptr) {
    ::close(dfd);
    return 0;
  }
  const pid_t self = ::getpid();
  const uid_t me = ::geteuid();
  const time_t now = ::time(nullptr);
  int removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    const pid_t writer = writerOf(name);
    if (writer == 0 || writer == self) continue;
    struct stat st{};
    if (::fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != me) continue;
    // While the process id is in use a file stays until 3600 seconds after its last change.
    if (!processGone(writer) && now - st.st_mtime < kStaleAfterSeconds) continue;
    if (::unlinkat(dfd, entry->d_name, 0) == 0) {
      ++removed;
      systemLog("removed " + (folder / std::string(name)).string() +
                ", left behind by an interrupted write");
    }
  }
  ::closedir(dir);
  return removed;
}

}  // namespace vesk::platform
