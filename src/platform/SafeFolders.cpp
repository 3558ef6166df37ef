#include "platform/SafeFolders.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace vesk::platform {
namespace fs = std::filesystem;

namespace {

constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;

std::string errnoText(int err) { return std::error_code(err, std::generic_category()).message(); }

// The path made absolute without touching the disk, so that a missing folder still has parents.
fs::path absoluteOf(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::absolute(path, ec);
  return (ec ? path : out).lexically_normal();
}

// The folder itself, or the deepest folder above it that exists: the first part of `path`
// that lstat finds. Sets `missing` when that is not `path` itself; returns errno otherwise.
int deepestExisting(const fs::path& path, fs::path& found, bool& missing) {
  missing = false;
  fs::path p = path;
  for (;;) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0) {
      found = p;
      return 0;
    }
    const int err = errno;
    if (err != ENOENT) {
      found = p;
      return err;
    }
    missing = true;
    if (!p.has_relative_path()) {
      found = p;
      return ENOENT;
    }
    // Trailing separators make a path its own parent; drop them first.
    fs::path parent = p.parent_path();
    if (parent == p) {
      found = p;
      return ENOENT;
    }
    p = std::move(parent);
  }
}

}  // namespace

std::optional<std::string> notOursAlone(const struct stat& st) {
  if (st.st_uid != ::geteuid())
    return std::string("it belongs to another user (uid ") + std::to_string(st.st_uid) + ")";
  if ((st.st_mode & kOthersWrite) != 0) return std::string("group or others can write to it (chmod go-w it)");
  return std::nullopt;
}

std::optional<std::string> unsafeFolder(const fs::path& folder, bool* missingOut) {
  const fs::path wanted = absoluteOf(folder);
  fs::path existing;
  bool missing = false;
  if (missingOut != nullptr) *missingOut = false;
  if (const int err = deepestExisting(wanted, existing, missing); err != 0)
    return "cannot read " + existing.string() + ": " + errnoText(err);
  if (missingOut != nullptr) *missingOut = missing;

  // Links are followed to where they lead, and the folders above that are the ones checked.
  char resolved[PATH_MAX];
  if (::realpath(existing.c_str(), resolved) == nullptr)
    return "cannot read " + existing.string() + ": " + errnoText(errno);
  fs::path at(resolved);

  const std::string refusing = "refusing " + wanted.string() + ": ";
  if (!missing) {
    struct stat st {};
    if (::stat(at.c_str(), &st) != 0) return "cannot read " + wanted.string() + ": " + errnoText(errno);
    if (!S_ISDIR(st.st_mode)) return wanted.string() + " is not a directory";
    if (auto why = notOursAlone(st)) return refusing + *why;
    if (!at.has_relative_path()) return std::nullopt;
    at = at.parent_path();
  }
  for (;;) {
    struct stat st {};
    if (::stat(at.c_str(), &st) != 0) return "cannot read " + at.string() + ": " + errnoText(errno);
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
      return refusing + at.string() + " above it belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    if ((st.st_mode & kOthersWrite) != 0 && (st.st_mode & S_ISVTX) == 0)
      return refusing + "group or others can write to " + at.string() + " above it (chmod go-w " + at.string() + ")";
    if (!at.has_relative_path()) return std::nullopt;
    at = at.parent_path();
  }
}

void makeFolders(const fs::path& folder, mode_t mode, std::error_code& ec) {
  ec.clear();
  const fs::path wanted = absoluteOf(folder);
  std::vector<fs::path> toMake;
  for (fs::path p = wanted;; p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) {
        ec = std::make_error_code(std::errc::not_a_directory);
        return;
      }
      break;
    }
    if (errno != ENOENT) {
      ec = std::error_code(errno, std::generic_category());
      return;
    }
    toMake.push_back(p);
    if (!p.has_relative_path() || p.parent_path() == p) break;
  }
  for (auto it = toMake.rbegin(); it != toMake.rend(); ++it) {
    // The mode is applied at creation, so no one can open the folder in between.
    if (::mkdir(it->c_str(), mode & ~kOthersWrite) != 0 && errno != EEXIST) {
      ec = std::error_code(errno, std::generic_category());
      return;
    }
  }
}

std::optional<std::string> makeSafeFolder(const fs::path& folder, mode_t mode) {
  bool missing = false;
  if (auto problem = unsafeFolder(folder, &missing)) return problem;
  if (missing) {
    std::error_code ec;
    makeFolders(folder, mode, ec);
    if (ec) return "cannot create " + absoluteOf(folder).string() + ": " + ec.message();
  }
  // Checked again: another process may have made or changed a folder meanwhile.
  return unsafeFolder(folder);
}

}  // namespace vesk::platform
