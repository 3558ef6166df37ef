/*
 * Keeps named suites of typed key-value settings, one JSON file per suite, and picks up changes
 * other processes make to those files. Handles on the same file share one State through a registry
 * of weak pointers, and its mutex guards the entries. A read locks, lets refresh() reload the file
 * if its stamp differs, and decodes the tagged entry; a change does the same, alters the entries
 * and rewrites the whole file through a temporary one. The registry lock is released before a
 * suite's lock is taken, so the two do not nest.
 */
#include "platform/Defaults.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>
#include <vector>

#include "platform/Json.hpp"
#include "platform/SafeFolders.hpp"
#include "platform/SystemLog.hpp"
#include "platform/TempFiles.hpp"
#include "platform/Text.hpp"
#include "platform/WriteAll.hpp"

namespace vesk::platform {
namespace fs = std::filesystem;
using json::Value;

namespace {

// What the file looked like when we last read or wrote it; a difference means someone else
// changed it.
struct FileStamp {
  // The default values stand for an absent file. A new State starts with them, so the first look
  // at a suite without a file finds no difference and leaves the entries empty.
  bool exists = false;
  dev_t dev = 0;
  // Device and inode reveal a file replaced by rename; size and modification time reveal one
  // edited in place.
  ino_t ino = 0;
  off_t size = 0;
  long long mtimeSec = 0;
  long long mtimeNsec = 0;
  bool operator==(const FileStamp&) const = default;
};

// Returns false when stat failed for another reason than the file being absent.
bool stampOf(const fs::path& file, FileStamp& out, int& err) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    err = errno;
    out = FileStamp{};
    // A missing file and a path that runs through something that is not a folder both count as
    // absent, which is a valid answer. After any other error the caller has learned nothing about
    // the file.
    return err == ENOENT || err == ENOTDIR;
  }
  out.exists = true;
  out.dev = st.st_dev;
  out.ino = st.st_ino;
  out.size = st.st_size;
  out.mtimeSec = static_cast<long long>(st.st_mtim.tv_sec);
  out.mtimeNsec = static_cast<long long>(st.st_mtim.tv_nsec);
  return true;
}

std::string errnoText(int err) { return std::error_code(err, std::generic_category()).message(); }

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64Encode(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups of three: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts to unsigned char matter: where char is signed, a byte of 0x80 or more would be
    // sign-extended and spoil the bits of its neighbours.
    const auto n = (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16) |
                   (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8) |
                   static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 2]));
    out += kBase64Alphabet[(n >> 18) & 63];
    out += kBase64Alphabet[(n >> 12) & 63];
    out += kBase64Alphabet[(n >> 6) & 63];
    out += kBase64Alphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One or two leftover bytes are placed as if zeros followed, and "=" fills the group to four.
    // "M" (0x4D) gives n = 0x4D0000, sextets 19 and 16, so "TQ=="; "Ma" gives "TWE=".
    std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += kBase64Alphabet[(n >> 18) & 63];
    out += kBase64Alphabet[(n >> 12) & 63];
    out += rest == 2 ? kBase64Alphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Strict: padded standard alphabet only.
std::optional<std::string> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  auto sextet = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int pad = 0;
    // Padding is recognised only at the end of the last group. An "=" anywhere else reaches
    // sextet(), which returns -1, so the whole text is rejected.
    if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    std::uint32_t n = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      int v;
      if (k >= 4 - static_cast<std::size_t>(pad)) {
        v = 0;
      } else {
        v = sextet(c);
        if (v < 0) return std::nullopt;
      }
      n = (n << 6) | static_cast<std::uint32_t>(v);
    }
    // Each "=" drops one output byte: "TQ==" has pad 2, n becomes 0x4D0000 and only "M" comes out.
    out += static_cast<char>((n >> 16) & 0xFF);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(n & 0xFF);
  }
  return out;
}

// An entry is an object with exactly one member, whose key names the type, such as {"int": 5}. An
// unknown tag, a value that json::as rejects with a ReadError, or bad base64 gives nullopt, so one
// bad entry does not affect the others.
std::optional<DefaultsValue> decodeEntry(const Value& entry) {
  if (!entry.is_object() || entry.size() != 1) return std::nullopt;
  const auto it = entry.begin();
  const std::string& tag = it.key();
  const Value& v = it.value();
  try {
    if (tag == "bool") return DefaultsValue(json::as<bool>(v, tag));
    if (tag == "int") return DefaultsValue(json::as<std::int64_t>(v, tag));
    if (tag == "double") return DefaultsValue(json::as<double>(v, tag));
    if (tag == "string") return DefaultsValue(json::as<std::string>(v, tag));
    if (tag == "data") return DefaultsValue(DefaultsData{json::as<std::string>(v, tag)});
    if (tag == "dataBase64") {
      auto bytes = base64Decode(json::as<std::string>(v, tag));
      if (!bytes) return std::nullopt;
      return DefaultsValue(DefaultsData{std::move(*bytes)});
    }
  } catch (const json::ReadError&) {
  }
  return std::nullopt;
}

// The inverse of decodeEntry(); the tags here and there must stay in step, or stored values can no
// longer be read. Returns nullopt for a value JSON cannot hold.
std::optional<Value> encodeEntry(const DefaultsValue& value) {
  struct Visitor {
    std::optional<Value> operator()(bool b) const { return Value{{"bool", b}}; }
    std::optional<Value> operator()(std::int64_t i) const { return Value{{"int", i}}; }
    std::optional<Value> operator()(double d) const {
      // JSON has no notation for NaN or the infinities.
      if (!std::isfinite(d)) return std::nullopt;
      return Value{{"double", d}};
    }
    std::optional<Value> operator()(const std::string& s) const {
      // JSON cannot carry invalid UTF-8 as text; such a string is no text to store.
      if (!text::isValidUtf8(s)) return std::nullopt;
      return Value{{"string", s}};
    }
    std::optional<Value> operator()(const DefaultsData& d) const {
      // Bytes that happen to be valid UTF-8 are stored as readable text, others as base64. Both
      // tags decode to DefaultsData, so a reader cannot tell which form was used.
      if (text::isValidUtf8(d.bytes)) return Value{{"data", d.bytes}};
      return Value{{"dataBase64", base64Encode(d.bytes)}};
    }
  };
  return std::visit(Visitor{}, value);
}

std::string utcStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  std::array<char, 32> buf{};
  // Gives 16 characters, such as the form YYYYMMDDTHHMMSSZ, which contain no character that is
  // awkward in a file name.
  std::strftime(buf.data(), buf.size(), "%Y%m%dT%H%M%SZ", &tm);
  return buf.data();
}

// The name becomes a file name, so a slash, which would lead into another folder, and control
// characters are refused, as is a leading dot. The limit of 200 bytes leaves room for what gets
// appended: ".json", ".corrupt-", a 16-character stamp and a counter up to "-999" make 234, below
// the usual limit of 255.
bool validSuiteName(std::string_view name) {
  if (name.empty() || name.size() > 200 || name.front() == '.') return false;
  if (!text::isValidUtf8(name)) return false;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

// Goes from false to true once, in endWrites(), and is not reset.
std::atomic<bool> writesEnded{false};

// Allocated and not freed, like the registry below, so both remain usable while static objects are
// destroyed at exit.
std::mutex& registryMutex() {
  static auto* m = new std::mutex;
  return *m;
}

// Keyed by the suite's file path. The weak pointers let a State die with its last handle, while
// handles opened in the meantime share it.
std::map<std::string, std::weak_ptr<Defaults::State>>& registry() {
  static auto* r = new std::map<std::string, std::weak_ptr<Defaults::State>>;
  return *r;
}

}  // namespace

// What all handles on one suite share. Once it is shared, the caller must hold `mutex` around
// refresh() and write(), which do not lock it themselves.
struct Defaults::State {
  std::mutex mutex;
  std::string name;
  fs::path file;
  Value entries = Value::object();
  FileStamp stamp;
  // False once a broken file could not be moved aside: writing then would destroy it.
  bool writable = true;
  // Why the file or its folder is refused (someone else could have written it), while it is:
  // the suite then reads as empty and is never written. Looked at again on every access.
  std::optional<std::string> refusal;
  std::string refusalLogged;  // so that polling reads do not flood the log

  void log(const std::string& what) const {
    systemLog("vesk: defaults suite " + name + ": " + what);
  }

  // Moves a file we cannot use out of the way so that the next write does not destroy it.
  void setAside(const std::string& why) {
    const std::string base = file.string() + ".corrupt-" + utcStamp();
    std::string target = base;
    // Two files set aside within the same second would get the same name, and rename() would
    // replace the first; the counter makes the second one end in "-2".
    for (int n = 2; ::access(target.c_str(), F_OK) == 0 && n < 1000; ++n) {
      target = base + "-" + std::to_string(n);
    }
    if (::rename(file.c_str(), target.c_str()) == 0) {
      log(why + "; kept it as " + target + " and started from the defaults");
      writable = true;
    } else {
      const int err = errno;
      log(why + "; could not move it aside (" + errnoText(err) +
          "), so it will not be overwritten in this run");
      writable = false;
    }
    entries = Value::object();
    int ignored = 0;
    // Records what is at the path now: nothing after a successful move, otherwise the same broken
    // file. In the second case refresh() sees no difference and does not try, and log, the same
    // file on each access.
    stampOf(file, stamp, ignored);
  }

  // Another user's file, or one in a folder another user could have swapped, is not read:
  // the suite is empty while it lasts, and nothing is written over it.
  void refuse(const std::string& why, const FileStamp& now) {
    entries = Value::object();
    // The stamp alone would make the next refresh() return early; it goes on because `refusal` is
    // set, so a corrected owner or mode is noticed even if the contents stay the same.
    stamp = now;
    refusal = why;
    if (refusalLogged != why) {
      log(why + "; using the defaults and leaving it as it is");
      refusalLogged = why;
    }
  }

  // Brings `entries` up to date with the file when it changed since we last saw it.
  void refresh() {
    FileStamp now;
    int err = 0;
    // When the file cannot even be looked at, keep what we have.
    if (!stampOf(file, now, err)) return;
    // An unchanged file costs one stat() and no parsing.
    if (now == stamp && !refusal) return;
    if (!now.exists) {
      // A file that vanished means an empty suite. Whatever blocked writing went with it, so both
      // the broken and the refused state end here.
      entries = Value::object();
      stamp = now;
      writable = true;
      refusal.reset();
      refusalLogged.clear();
      return;
    }
    if (auto problem = unsafeFolder(file.parent_path())) {
      refuse(*problem, now);
      return;
    }
    std::string text;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      setAside("cannot read " + file.string() + " (" + errnoText(errno) + ")");
      return;
    }
    // Checks the opened descriptor and not the path, so the verdict concerns the very file that is
    // read below.
    if (struct stat st {}; ::fstat(fd, &st) == 0) {
      if (auto why = notOursAlone(st)) {
        ::close(fd);
        refuse("refusing " + file.string() + ": " + *why, now);
        return;
      }
    }
    refusal.reset();
    refusalLogged.clear();
    std::array<char, 8192> buf{};
    bool readFailed = false;
    int readErr = 0;
    for (;;) {
      const ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n > 0) {
        text.append(buf.data(), static_cast<std::size_t>(n));
        // Past the bound the parser refuses the text anyway; reading on would only take memory.
        if (text.size() > json::kMaxTextBytes) break;
      } else if (n == 0) {
        break;
      } else if (errno != EINTR) {
        readFailed = true;
        readErr = errno;
        break;
      }
    }
    ::close(fd);
    if (readFailed) {
      setAside("cannot read " + file.string() + " (" + errnoText(readErr) + ")");
      return;
    }
    try {
      Value parsed = json::parse(text);
      if (!parsed.is_object()) throw json::ReadError("the top level is not an object");
      entries = std::move(parsed);
      // `now` was taken before the file was opened. If the file changed after that, the next
      // stat() differs from this stamp and the file is loaded again.
      stamp = now;
      writable = true;
    } catch (const json::ReadError& e) {
      setAside("cannot parse " + file.string() + " (" + e.what() + ")");
    }
  }

  // Writes all entries, not just the changed one. The text goes to a temporary file that is
  // flushed, closed and then renamed over the suite's file, so a reader finds either the old
  // contents or the new. A failure before the rename leaves the old file in place. Call refresh()
  // under the same lock first, or changes from another process are overwritten.
  bool write() {
    // Read under the suite's lock, which removeSuite() takes too: once writes have ended, a
    // suite removed stays removed.
    if (writesEnded.load()) return false;
    if (refusal) {
      log("could not write " + file.string() + ": " + *refusal);
      return false;
    }
    if (!writable) {
      log("not written: the unreadable file at " + file.string() + " is still in the way");
      return false;
    }
    std::string textOut;
    try {
      textOut = json::dump(entries, 2);
      textOut += '\n';
    } catch (const json::WriteError& e) {
      log(std::string("not written: ") + e.what());
      return false;
    }
    auto fail = [&](const std::string& step, int err) {
      log("could not write " + file.string() + ": " + step + " (" + errnoText(err) + ")");
      return false;
    };
    // Only the user may read or change the suites, whatever the umask says, and a folder
    // someone else could swap is not written into.
    if (auto problem = makeSafeFolder(file.parent_path(), 0700)) {
      log("could not write " + file.string() + ": " + *problem);
      return false;
    }

    std::string tmp;
    const int fd = createTemporaryFor(file, 0600, tmp);
    if (fd < 0) return fail("creating " + tmp, errno);
    if (const int err = writeAll(fd, textOut.data(), textOut.size()); err != 0) {
      ::close(fd);
      ::unlink(tmp.c_str());
      return fail("writing " + tmp, err);
    }
    // Flushing comes before the rename, so that a crash does not leave the suite's name on a file
    // whose contents had not reached the disk.
    if (::fsync(fd) != 0) {
      // errno is saved first, since close() and unlink() may overwrite it before the message is
      // made.
      const int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return fail("flushing " + tmp, err);
    }
    // The stamp comes from the file we wrote, not from the path after the rename: another
    // process may replace the path in between, and its change must not go unseen.
    struct stat st {};
    const bool statted = ::fstat(fd, &st) == 0;
    // Some file systems report a failed write only at close(), so the old file is not replaced
    // until this has succeeded.
    if (::close(fd) != 0) {
      const int err = errno;
      ::unlink(tmp.c_str());
      return fail("closing " + tmp, err);
    }
    if (::rename(tmp.c_str(), file.c_str()) != 0) {
      const int err = errno;
      ::unlink(tmp.c_str());
      return fail("replacing it", err);
    }
    if (statted) {
      // A rename keeps inode, size and modification time, so the next stat() of the path equals
      // this stamp and our own write is not read back.
      stamp = FileStamp{true, st.st_dev, st.st_ino, st.st_size, static_cast<long long>(st.st_mtim.tv_sec),
                        static_cast<long long>(st.st_mtim.tv_nsec)};
    } else {
      int ignored = 0;
      stampOf(file, stamp, ignored);
    }
    return true;
  }
};

// Tries XDG_CONFIG_HOME, then HOME, then the user's entry in the password database, and falls back
// to /tmp. A relative XDG_CONFIG_HOME is ignored, because its meaning would change with the
// working directory.
fs::path configHome() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    return fs::path(xdg);
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    return fs::path(home) / ".config";
  }
  std::vector<char> buf(16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
    return fs::path(found->pw_dir) / ".config";
  }
  return fs::path("/tmp") / ".config";
}

fs::path Defaults::fileFor(std::string_view name) {
  // The extension is joined as text because names may contain dots: "dev.vesk" becomes
  // dev.vesk.json, where replace_extension() would give dev.json.
  return configHome() / "vesk" / "defaults" / (std::string(name) + ".json");
}

Defaults::Defaults(std::string name, fs::path file, std::shared_ptr<State> state)
    : name_(std::move(name)), file_(std::move(file)), state_(std::move(state)) {}

// Returns nullptr for an invalid name. Otherwise it reuses the open State for that file or makes
// one, then loads it after the registry lock is released, so a slow file does not hold up other
// suites.
std::shared_ptr<Defaults> Defaults::suite(std::string_view name) {
  if (!validSuiteName(name)) return nullptr;
  fs::path file = fileFor(name);
  std::shared_ptr<State> state;
  {
    std::lock_guard lock(registryMutex());
    auto& slot = registry()[file.string()];
    state = slot.lock();
    if (!state) {
      state = std::make_shared<State>();
      state->name = std::string(name);
      state->file = file;
      slot = state;
    }
    // Drop entries of suites nobody holds any more.
    for (auto it = registry().begin(); it != registry().end();) {
      // The entry just looked up survives this sweep, since `state` holds it.
      it = it->second.expired() ? registry().erase(it) : std::next(it);
    }
  }
  removeStaleTemporaries(file.parent_path());
  {
    std::lock_guard lock(state->mutex);
    state->refresh();
  }
  return std::make_shared<Defaults>(std::string(name), std::move(file), std::move(state));
}

// The flag is set before the locks are taken. A write that tested it earlier still holds its
// suite's lock and is waited for; one that takes the lock later sees the flag and returns false.
void Defaults::endWrites() {
  writesEnded.store(true);
  // Wait for writes under way: each holds its suite's lock.
  std::vector<std::shared_ptr<State>> open;
  {
    std::lock_guard lock(registryMutex());
    for (auto& [path, weak] : registry()) {
      if (auto state = weak.lock()) open.push_back(std::move(state));
    }
  }
  // Each lock is taken and released in turn; no two suites are locked at once.
  for (auto& state : open) std::lock_guard wait(state->mutex);
}

std::shared_ptr<Defaults> Defaults::standard() { return suite("dev.vesk"); }

// Deletes the suite's file and empties its State if handles are open, so they read as empty and
// stay usable. A file that does not exist counts as success.
bool Defaults::removeSuite(std::string_view name, std::string* error) {
  const fs::path file = fileFor(name);
  std::shared_ptr<State> state;
  {
    std::lock_guard lock(registryMutex());
    if (auto it = registry().find(file.string()); it != registry().end()) state = it->second.lock();
  }
  // Stays empty when the suite is not open. It is declared after `state`, so it unlocks before the
  // last reference to the mutex's owner can go away.
  std::unique_lock<std::mutex> lock;
  if (state) lock = std::unique_lock(state->mutex);
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
    const int err = errno;
    if (error != nullptr) *error = "cannot remove " + file.string() + ": " + errnoText(err);
    systemLog("vesk: defaults suite " + std::string(name) + ": cannot remove " + file.string() +
              " (" + errnoText(err) + ")");
    return false;
  }
  if (state) {
    state->entries = Value::object();
    // The stamp of an absent file matches what is now on disk, so the next refresh() has nothing
    // to do.
    state->stamp = FileStamp{};
    state->writable = true;
  }
  return true;
}

// Returns the reason why the suite cannot be used, or nullopt if none is found. It tests without
// writing anything.
std::optional<std::string> Defaults::unusable() const {
  std::lock_guard lock(state_->mutex);
  state_->refresh();
  if (state_->refusal) return state_->refusal;
  if (!state_->writable) return "the unreadable file at " + file_.string() + " is still in the way";
  const fs::path dir = file_.parent_path();
  // Repeated here because refresh() returns before its own folder check when the file is unchanged
  // or absent.
  if (auto problem = unsafeFolder(dir)) return problem;
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    const int err = errno;
    if (err == ENOENT) return std::nullopt;  // made by the first write
    return "cannot reach " + dir.string() + " (" + errnoText(err) + ")";
  }
  if (!S_ISDIR(st.st_mode)) return dir.string() + " is not a folder";
  // Write and search permission on the folder are needed to create the temporary file and rename
  // it; the old file's own permissions do not decide that.
  if (::access(dir.c_str(), R_OK | W_OK | X_OK) != 0) return "cannot use " + dir.string() + " (" + errnoText(errno) + ")";
  if (::stat(file_.c_str(), &st) != 0 && errno != ENOENT) {
    return "cannot look at " + file_.string() + " (" + errnoText(errno) + ")";
  }
  return std::nullopt;
}

std::optional<DefaultsValue> Defaults::value(std::string_view key) const {
  std::lock_guard lock(state_->mutex);
  state_->refresh();
  auto it = state_->entries.find(std::string(key));
  if (it == state_->entries.end()) return std::nullopt;
  // A key whose entry cannot be decoded reads as if it were absent, although contains() still
  // reports it.
  return decodeEntry(*it);
}

namespace {
template <class T>
std::optional<T> typed(const std::optional<DefaultsValue>& v) {
  if (!v) return std::nullopt;
  // The stored type must match exactly. A value saved with setInteger() gives nullopt from real(),
  // with no conversion.
  if (const T* p = std::get_if<T>(&*v)) return *p;
  return std::nullopt;
}
}  // namespace

std::optional<bool> Defaults::boolean(std::string_view key) const { return typed<bool>(value(key)); }
std::optional<std::int64_t> Defaults::integer(std::string_view key) const {
  return typed<std::int64_t>(value(key));
}
std::optional<double> Defaults::real(std::string_view key) const { return typed<double>(value(key)); }
std::optional<std::string> Defaults::string(std::string_view key) const {
  return typed<std::string>(value(key));
}
std::optional<std::string> Defaults::data(std::string_view key) const {
  auto d = typed<DefaultsData>(value(key));
  if (!d) return std::nullopt;
  return std::move(d->bytes);
}

bool Defaults::contains(std::string_view key) const {
  std::lock_guard lock(state_->mutex);
  state_->refresh();
  return state_->entries.contains(std::string(key));
}

std::map<std::string, DefaultsValue> Defaults::snapshot() const {
  std::lock_guard lock(state_->mutex);
  state_->refresh();
  std::map<std::string, DefaultsValue> out;
  for (auto it = state_->entries.begin(); it != state_->entries.end(); ++it) {
    // Entries that cannot be decoded are left out here but stay in the file when it is next
    // rewritten.
    if (auto decoded = decodeEntry(it.value())) out.emplace(it.key(), std::move(*decoded));
  }
  return out;
}

// Returns true only when the file has been replaced. The value is encoded before the lock is
// taken, so a refused one leaves the suite untouched.
bool Defaults::set(std::string_view key, const DefaultsValue& value) {
  auto entry = encodeEntry(value);
  if (!entry) {
    systemLog("vesk: defaults suite " + name_ + ": refused a value for \"" + std::string(key) +
              "\" that cannot be stored");
    return false;
  }
  std::lock_guard lock(state_->mutex);
  // Loads what another process has stored since, so that rewriting the file keeps its other keys.
  state_->refresh();
  state_->entries[std::string(key)] = std::move(*entry);
  return state_->write();
}

bool Defaults::setBoolean(std::string_view key, bool value) { return set(key, DefaultsValue(value)); }
bool Defaults::setInteger(std::string_view key, std::int64_t value) {
  return set(key, DefaultsValue(value));
}
bool Defaults::setReal(std::string_view key, double value) { return set(key, DefaultsValue(value)); }
bool Defaults::setString(std::string_view key, std::string_view value) {
  return set(key, DefaultsValue(std::string(value)));
}
bool Defaults::setData(std::string_view key, std::string_view bytes) {
  // The DefaultsData wrapper keeps bytes apart from text: string() does not return what was stored
  // here, and data() does not return a stored string.
  return set(key, DefaultsValue(DefaultsData{std::string(bytes)}));
}

bool Defaults::remove(std::string_view key) {
  std::lock_guard lock(state_->mutex);
  state_->refresh();
  // A key that is not there is already removed, so this succeeds without touching the disk, even
  // when the suite could not be written.
  if (state_->entries.erase(std::string(key)) == 0) return true;
  return state_->write();
}

}  // namespace vesk::platform
