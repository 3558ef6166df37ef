#include "platform/LoginItem.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "platform/Defaults.hpp"
#include "platform/SafeFolders.hpp"
#include "platform/TempFiles.hpp"
#include "platform/WriteAll.hpp"

namespace vesk::platform {
namespace fs = std::filesystem;

namespace {

std::string errnoText(int err) { return std::error_code(err, std::generic_category()).message(); }

fs::path runningExecutable() {
  std::array<char, 4096> buf{};
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) throw LoginItemError("the path of the running program cannot be found: " + errnoText(errno));
  return fs::path(std::string(buf.data(), static_cast<std::size_t>(n)));
}

// One argument of an Exec line: quoted, with the characters that stay special inside quotes
// escaped and "%" doubled so it is no field code.
std::string quotedExecArgument(const std::string& arg) {
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return out;
}

// The value of a key is itself a string with backslash escapes, on top of the Exec quoting.
std::string escapedStringValue(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == '\\') out += "\\\\";
    else out += c;
  }
  return out;
}

}  // namespace

fs::path loginItemFile() { return configHome() / "autostart" / "vesk.desktop"; }

namespace {

// Why the entry at `file` is not ours to keep or replace: another user's, or one they may
// write, or in a folder they could swap. None when it is ours or missing.
std::optional<std::string> entryProblem(const fs::path& file) {
  if (auto problem = unsafeFolder(file.parent_path())) return problem;
  // Followed, as the desktop follows a link to the entry it starts.
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  if (auto why = notOursAlone(st)) return "refusing " + file.string() + ": " + *why;
  return std::nullopt;
}

}  // namespace

LoginItemStatus loginItemStatus() {
  const fs::path file = loginItemFile();
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return LoginItemStatus::notRegistered;
  // An entry someone else could have written is not the one we registered.
  return entryProblem(file) ? LoginItemStatus::notRegistered : LoginItemStatus::enabled;
}

std::string loginItemEntryText(const fs::path& executable) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Vesk\n"
         "Comment=Turns knocks on the case into commands\n"
         "Exec=" + escapedStringValue(quotedExecArgument(executable.string())) + "\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "X-GNOME-Autostart-enabled=true\n";
}

void registerLoginItem() { registerLoginItem(runningExecutable()); }

void registerLoginItem(const fs::path& executable) {
  for (char c : executable.string()) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      throw LoginItemError("the program's path " + executable.string() +
                           " holds a control character and cannot be started at login");
    }
  }
  const fs::path file = loginItemFile();
  const fs::path dir = file.parent_path();
  // The desktop runs whatever the entry says at the next login, so only the user may change
  // the folder, and an entry that someone else could have written is left as it is.
  if (auto problem = makeSafeFolder(dir, 0700)) {
    if (problem->starts_with("refusing ")) throw LoginItemError(*problem);
    throw LoginItemError("the autostart folder " + dir.string() + " cannot be created: " + *problem);
  }
  if (auto problem = entryProblem(file)) throw LoginItemError(*problem);

  const std::string text = loginItemEntryText(executable);
  std::string tmp;
  auto fail = [&](int err) {
    ::unlink(tmp.c_str());
    throw LoginItemError("the autostart folder " + dir.string() + " cannot be written: " + errnoText(err));
  };
  const int fd = createTemporaryFor(file, 0644, tmp);
  if (fd < 0) {
    const int err = errno;
    tmp.clear();  // the name was never ours to remove
    fail(err);
  }
  if (const int err = writeAll(fd, text.data(), text.size()); err != 0) {
    ::close(fd);
    fail(err);
  }
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    fail(err);
  }
  if (::close(fd) != 0) fail(errno);
  if (::rename(tmp.c_str(), file.c_str()) != 0) fail(errno);
}

void unregisterLoginItem() {
  const fs::path file = loginItemFile();
  if (::unlink(file.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
    throw LoginItemError("the login item " + file.string() + " cannot be removed: " + errnoText(errno));
  }
}

}  // namespace vesk::platform
