#include "sim/SimMachine.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/Json.hpp"
#include "platform/SafeFolders.hpp"
#include "platform/SystemLog.hpp"
#include "platform/TempFiles.hpp"
#include "platform/WriteAll.hpp"

namespace vesk::platform {
namespace {

namespace fs = std::filesystem;
using json::Ordered;

constexpr off_t kMaxFileSize = static_cast<off_t>(kMaxMachineFileBytes);

// What identifies one version of the file. Atomic writes give each version a new inode;
// size and both times catch editors that rewrite in place.
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  long mtimeSec = 0;
  long mtimeNsec = 0;
  long ctimeSec = 0;
  long ctimeNsec = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const struct stat& st) {
  FileStamp s;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtimeSec = static_cast<long>(st.st_mtim.tv_sec);
  s.mtimeNsec = st.st_mtim.tv_nsec;
  s.ctimeSec = static_cast<long>(st.st_ctim.tv_sec);
  s.ctimeNsec = st.st_ctim.tv_nsec;
  return s;
}

struct Cache {
  fs::path path;
  std::optional<FileStamp> stamp;  // none: the file was missing or unreadable
  std::string text;                // what `state` was decoded from
  MachineState state;
  std::string lastReported;  // the problem last sent to the log, so polling does not flood it
};

// Leaked on purpose: stand-ins read the machine from threads that may outlive static
// destruction at exit.
std::mutex& cacheMutex() {
  static auto* m = new std::mutex;
  return *m;
}
Cache& cache() {
  static auto* c = new Cache;
  return *c;
}
std::mutex& writeMutex() {
  static auto* m = new std::mutex;
  return *m;
}

std::string errnoText(int err) { return std::strerror(err); }

// What makes a file or folder of the machine one that someone else could have changed: the
// machine names the programs we run, so only its owner may write it.
std::optional<std::string> unsafeBecause(const struct stat& st) { return notOursAlone(st); }

// The machine folder itself when it exists and is safe; one line saying why not otherwise. A
// missing folder is no problem (`missing` set). Cheap enough for every read; the folders above
// it are checked whenever the file is read afresh.
std::optional<std::string> folderProblem(const fs::path& dir, bool* missing = nullptr) {
  struct stat st {};
  if (missing != nullptr) *missing = false;
  if (::stat(dir.c_str(), &st) != 0) {
    const int err = errno;
    if (err == ENOENT) {
      if (missing != nullptr) *missing = true;
      return std::nullopt;
    }
    return "cannot read " + dir.string() + ": " + errnoText(err);
  }
  if (!S_ISDIR(st.st_mode)) return dir.string() + " is not a directory";
  if (auto why = unsafeBecause(st)) return "refusing " + dir.string() + ": " + *why;
  return std::nullopt;
}

struct FileText {
  std::string text;
  FileStamp stamp;
};

// Reads the whole file. Returns no value with errno-style `err` == ENOENT when it is missing;
// other failures set `problem`.
std::optional<FileText> readFile(const fs::path& path, int& err, std::string& problem) {
  err = 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    if (err != ENOENT) problem = "cannot read " + path.string() + ": " + errnoText(err);
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    err = errno;
    problem = "cannot read " + path.string() + ": " + errnoText(err);
    ::close(fd);
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    err = EINVAL;
    problem = path.string() + " is not a regular file";
    ::close(fd);
    return std::nullopt;
  }
  if (auto why = unsafeBecause(st)) {
    err = EPERM;
    problem = "refusing " + path.string() + ": " + *why;
    ::close(fd);
    return std::nullopt;
  }
  if (st.st_size > kMaxFileSize) {
    err = EFBIG;
    problem = path.string() + " is too large";
    ::close(fd);
    return std::nullopt;
  }
  FileText out;
  out.stamp = stampOf(st);
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      problem = "cannot read " + path.string() + ": " + errnoText(err);
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.text.append(buf, static_cast<std::size_t>(n));
    if (out.text.size() > static_cast<std::size_t>(kMaxFileSize)) {
      err = EFBIG;
      problem = path.string() + " is too large";
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  return out;
}

template <class T>
void readKey(const Ordered& obj, const char* key, T& field, std::vector<std::string>& problems) {
  const Ordered* m = json::member(obj, key);
  if (m == nullptr) return;
  try {
    field = json::as<T>(*m, key);
  } catch (const json::ReadError& e) {
    problems.emplace_back(e.what());
  }
}

MachineState decode(const Ordered& obj, std::vector<std::string>& problems) {
  MachineState s;
  readKey(obj, "inputMonitoring", s.inputMonitoring, problems);
  readKey(obj, "accessibility", s.accessibility, problems);
  readKey(obj, "secureInput", s.secureInput, problems);
  readKey(obj, "grantOnRequest", s.grantOnRequest, problems);
  readKey(obj, "sensor", s.sensor, problems);
  readKey(obj, "audio", s.audio, problems);
  readKey(obj, "shortcutsTool", s.shortcutsTool, problems);
  readKey(obj, "sayTool", s.sayTool, problems);
  readKey(obj, "appearance", s.appearance, problems);
  if (s.appearance != "light" && s.appearance != "dark") {
    problems.emplace_back("appearance: \"light\" or \"dark\" expected");
    s.appearance = "light";
  }
  readKey(obj, "reduceMotion", s.reduceMotion, problems);
  return s;
}

// The file's object, or no value (with `problem` set) when it is not a JSON object.
std::optional<Ordered> parseObject(const std::string& text, std::string& problem) {
  try {
    Ordered v = json::parseOrdered(text);
    if (!v.is_object()) {
      problem = "not a JSON object";
      return std::nullopt;
    }
    return v;
  } catch (const json::ReadError& e) {
    problem = e.what();
    return std::nullopt;
  }
}

bool changedRecently(const struct stat& st) {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const auto newest = std::max(st.st_mtim.tv_sec, st.st_ctim.tv_sec);
  return now.tv_sec - newest < 3;  // also true for times in the future
}

void reportOnce(Cache& c, const std::string& problem) {
  if (problem.empty() || problem == c.lastReported) return;
  c.lastReported = problem;
  systemLog(problem);
}

// Holds an exclusive advisory lock on the directory's lock file, so that read-modify-write
// cycles of different processes do not lose each other's changes.
class DirLock {
 public:
  explicit DirLock(const fs::path& dir) {
    const fs::path lockPath = dir / ".machine.lock";
    fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      error_ = "cannot write " + lockPath.string() + ": " + errnoText(errno);
      return;
    }
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        error_ = "cannot lock " + lockPath.string() + ": " + errnoText(errno);
        break;
      }
    }
  }
  ~DirLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  DirLock(const DirLock&) = delete;
  DirLock& operator=(const DirLock&) = delete;
  const std::string& error() const { return error_; }

 private:
  int fd_ = -1;
  std::string error_;
};

bool writeAtomically(const fs::path& dir, const fs::path& target, const std::string& text,
                     std::string& error) {
  std::string tmpl;
  const int fd = createTemporaryFor(target, 0600, tmpl);
  if (fd < 0) {
    error = "cannot write in " + dir.string() + ": " + errnoText(errno);
    return false;
  }
  auto fail = [&](const std::string& what) {
    error = what;
    ::close(fd);
    ::unlink(tmpl.c_str());
    return false;
  };
  if (const int err = writeAll(fd, text.data(), text.size()); err != 0) {
    return fail("cannot write " + tmpl + ": " + errnoText(err));
  }
  if (::fchmod(fd, 0600) != 0) return fail("cannot write " + tmpl + ": " + errnoText(errno));
  // A crash right after the rename must not leave an empty file behind.
  if (::fsync(fd) != 0) return fail("cannot write " + tmpl + ": " + errnoText(errno));
  if (::close(fd) != 0) {
    error = "cannot write " + tmpl + ": " + errnoText(errno);
    ::unlink(tmpl.c_str());
    return false;
  }
  if (::rename(tmpl.c_str(), target.c_str()) != 0) {
    error = "cannot write " + target.string() + ": " + errnoText(errno);
    ::unlink(tmpl.c_str());
    return false;
  }
  return true;
}

// Reads the current object (empty when missing or corrupt), lets `change` edit it and writes
// it back atomically, all under the directory lock.
bool modifyMachine(const std::function<void(Ordered&)>& change, std::string* error) {
  std::string problem;
  auto setError = [&](const std::string& e) {
    if (error != nullptr) *error = e;
    return false;
  };
  const fs::path dir = simDir();
  if (!prepareSimDir(error)) return false;

  std::lock_guard inProcess(writeMutex());
  DirLock lock(dir);
  if (!lock.error().empty()) return setError(lock.error());

  const fs::path file = dir / "machine.json";
  Ordered obj = Ordered::object();
  int err = 0;
  if (auto current = readFile(file, err, problem)) {
    if (auto parsed = parseObject(current->text, problem)) {
      obj = std::move(*parsed);
    } else {
      systemLog("machine.json was corrupt (" + problem + "), replacing it: " + file.string());
    }
  } else if (err == EPERM) {
    return setError(problem);  // someone else's file is not ours to replace
  } else if (err != ENOENT) {
    systemLog(problem + "; replacing it");
  }

  change(obj);

  std::string text;
  try {
    text = json::dump(obj, 2) + "\n";
  } catch (const json::WriteError& e) {
    return setError(std::string("cannot encode machine.json: ") + e.what());
  }
  std::string writeError;
  if (!writeAtomically(dir, file, text, writeError)) return setError(writeError);
  return true;
}

// Writes the known keys in a fixed order ahead of everything else.
void putState(Ordered& obj, const MachineState& s) {
  Ordered out = Ordered::object();
  out["inputMonitoring"] = s.inputMonitoring;
  out["accessibility"] = s.accessibility;
  out["secureInput"] = s.secureInput;
  out["grantOnRequest"] = s.grantOnRequest;
  out["sensor"] = s.sensor;
  out["audio"] = s.audio;
  out["shortcutsTool"] = s.shortcutsTool;
  out["sayTool"] = s.sayTool;
  out["appearance"] = s.appearance;
  out["reduceMotion"] = s.reduceMotion;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (!out.contains(it.key())) out[it.key()] = it.value();
  }
  obj = std::move(out);
}

std::optional<fs::path> homeDir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return fs::path(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* result = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result != nullptr &&
      result->pw_dir != nullptr && *result->pw_dir != '\0')
    return fs::path(result->pw_dir);
  return std::nullopt;
}

}  // namespace

fs::path simDir() {
  if (const char* dir = std::getenv("VESK_SIM_DIR"); dir != nullptr && *dir != '\0') return fs::path(dir);
  // A relative XDG_STATE_HOME is invalid and ignored, as the base directory rules say.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/')
    return fs::path(state) / "vesk" / "machine";
  const fs::path home = homeDir().value_or(fs::temp_directory_path());
  return home / ".local" / "state" / "vesk" / "machine";
}

fs::path machineFile() { return simDir() / "machine.json"; }

bool prepareSimDir(std::string* error) {
  auto setError = [&](const std::string& e) {
    if (error != nullptr) *error = e;
    return false;
  };
  const fs::path dir = simDir();
  // Only the owner may reach the machine, whatever the umask says, and a folder above it that
  // someone else could change would let them swap it.
  if (auto problem = makeSafeFolder(dir, 0700)) return setError(*problem);
  removeStaleTemporaries(dir);
  return true;
}

std::optional<std::string> machineRefusal() {
  const fs::path dir = simDir();
  if (auto problem = unsafeFolder(dir)) return problem;
  const fs::path file = dir / "machine.json";
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  if (auto why = notOursAlone(st)) return "refusing " + file.string() + ": " + *why;
  return std::nullopt;
}

MachineState readMachine() {
  const fs::path path = machineFile();
  std::lock_guard lock(cacheMutex());
  Cache& c = cache();

  if (auto problem = folderProblem(path.parent_path())) {
    c.path = path;
    c.stamp.reset();
    c.text.clear();
    c.state = MachineState{};
    reportOnce(c, *problem + "; using defaults");
    return c.state;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int err = errno;
    c.path = path;
    c.stamp.reset();
    c.state = MachineState{};
    if (err == ENOENT) {
      c.lastReported.clear();
    } else {
      reportOnce(c, "cannot read " + path.string() + ": " + errnoText(err) + "; using defaults");
    }
    return c.state;
  }
  std::string problem;
  int err = 0;
  std::optional<FileText> file;
  const bool known = c.path == path && c.stamp && *c.stamp == stampOf(st);
  // File times come from a coarse clock and inode numbers are reused, so two versions
  // written within one tick can look alike. Only such recent files are read to compare.
  if (known && !changedRecently(st)) return c.state;
  if (auto unsafe = unsafeFolder(path.parent_path())) {
    c.path = path;
    c.stamp.reset();
    c.text.clear();
    c.state = MachineState{};
    reportOnce(c, *unsafe + "; using defaults");
    return c.state;
  }
  if (known) {
    file = readFile(path, err, problem);
    if (file && file->text == c.text) return c.state;
  } else {
    file = readFile(path, err, problem);
  }
  c.path = path;
  c.state = MachineState{};
  if (!file) {
    c.stamp.reset();
    c.text.clear();
    if (err != ENOENT) reportOnce(c, problem + "; using defaults");
    return c.state;
  }
  c.stamp = file->stamp;
  c.text = file->text;
  auto obj = parseObject(file->text, problem);
  if (!obj) {
    reportOnce(c, "corrupt " + path.string() + " (" + problem + "); using defaults");
    return c.state;
  }
  std::vector<std::string> problems;
  c.state = decode(*obj, problems);
  if (!problems.empty()) {
    std::string all;
    for (const auto& p : problems) all += (all.empty() ? "" : "; ") + p;
    reportOnce(c, path.string() + ": " + all + "; using the defaults for those keys");
  } else {
    c.lastReported.clear();
  }
  return c.state;
}

bool writeMachine(const MachineState& state, std::string* error) {
  return modifyMachine([&](Ordered& obj) { putState(obj, state); }, error);
}

bool updateMachine(const std::function<void(MachineState&)>& change, std::string* error) {
  return modifyMachine(
      [&](Ordered& obj) {
        std::vector<std::string> ignored;
        MachineState state = decode(obj, ignored);
        change(state);
        putState(obj, state);
      },
      error);
}

void recordPermissionRequest(std::string_view permission) {
  const char* key = nullptr;
  if (permission == "input") {
    key = "inputMonitoring";
  } else if (permission == "accessibility") {
    key = "accessibility";
  } else {
    systemLog("permission request for unknown permission \"" + std::string(permission) + "\" ignored");
    return;
  }
  std::string error;
  const bool ok = modifyMachine(
      [&](Ordered& obj) {
        std::vector<std::string> ignored;
        const MachineState current = decode(obj, ignored);
        Ordered* requests = nullptr;
        if (auto it = obj.find("requests"); it != obj.end() && it->is_object()) {
          requests = &*it;
        } else {
          obj["requests"] = Ordered::object();
          requests = &obj["requests"];
        }
        std::int64_t count = 0;
        if (const Ordered* m = json::member(*requests, permission)) {
          try {
            count = json::as<std::int64_t>(*m, permission);
          } catch (const json::ReadError&) {
            count = 0;
          }
        }
        // A counter at its maximum stays there rather than overflow.
        (*requests)[std::string(permission)] = count == std::numeric_limits<std::int64_t>::max() ? count : count + 1;
        if (current.grantOnRequest) obj[key] = true;
      },
      &error);
  if (!ok) systemLog("cannot record the " + std::string(permission) + " permission request: " + error);
}

std::int64_t permissionRequestCount(std::string_view permission) {
  std::string problem;
  int err = 0;
  auto file = readFile(machineFile(), err, problem);
  if (!file) return 0;
  auto obj = parseObject(file->text, problem);
  if (!obj) return 0;
  const Ordered* requests = json::member(*obj, "requests");
  if (requests == nullptr || !requests->is_object()) return 0;
  const Ordered* m = json::member(*requests, permission);
  if (m == nullptr) return 0;
  try {
    return json::as<std::int64_t>(*m, permission);
  } catch (const json::ReadError&) {
    return 0;
  }
}

}  // namespace vesk::platform
