#pragma once
// Folders and files that only this user can change. Vesk reads its settings, its login item and
// the simulated machine from folders under the user's own; a folder another user owns or may
// write to lets that user move ours aside and plant their own, and a file they own or may write
// is theirs to word. Such folders and files are refused with one line saying why, never read or
// replaced, and every folder Vesk creates is made without group or other write whatever the
// umask says.
//
// The rule, for a folder and each folder above it up to the root: ours or root's, and not
// writable by group or others, except a folder above ours with the sticky bit (as /tmp), where
// nobody may move or remove what belongs to another. The folder itself, and a file in it, must
// be ours alone.
//
// Threads: any; every call looks at the disk afresh.
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace vesk::platform {

// Why a folder or file with this status is not ours alone ("it belongs to another user (uid N)",
// "group or others can write to it (chmod go-w it)"); none when it is.
std::optional<std::string> notOursAlone(const struct stat& st);

// One line ("refusing <folder>: …") when `folder` or a folder above it fails the rule above, or
// when it cannot be looked at; none when it is safe. A missing folder is no problem: `missing`,
// when given, is set and the folders above it are still checked.
std::optional<std::string> unsafeFolder(const std::filesystem::path& folder, bool* missing = nullptr);

// Creates `folder` and every missing folder above it with `mode` less group and other write,
// whatever the umask, then checks it as unsafeFolder() does. One line when a folder cannot be
// created or the result is not safe; none on success.
std::optional<std::string> makeSafeFolder(const std::filesystem::path& folder, mode_t mode = 0700);

// Creates `folder` and every missing folder above it with `mode` less group and other write,
// whatever the umask, for output that others may read but not change (recordings, images).
// Folders already there are left as they are. Sets `ec` on failure.
void makeFolders(const std::filesystem::path& folder, mode_t mode, std::error_code& ec);

}  // namespace vesk::platform
