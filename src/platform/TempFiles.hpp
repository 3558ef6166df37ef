#pragma once
// Temporary files of our own naming. A file is written whole under "<target>.tmp-<pid>-<n>"
// beside its target, then renamed over it, so that a reader never sees half a file. A process
// killed between the two leaves its temporary file behind; the name says whose it was, so the
// next process to open the folder can tell a stale one from one that is still being written.
//
// Threads: both calls may run on any thread at once.
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace vesk::platform {

// Creates a new temporary file for `target` (O_EXCL, close-on-exec, opened for writing, with
// `mode` before the umask unless the caller changes it). Returns the descriptor and sets `name`,
// or returns -1 with errno set.
int createTemporaryFor(const std::filesystem::path& target, mode_t mode, std::string& name);

// Removes the stale temporary files of our naming in `folder`: regular files of ours whose
// writing process is gone, or that are older than an hour (a process id can be reused). A file
// of this process is never touched. Runs once per folder in a process; later calls return at
// once. Returns how many files this call removed.
int removeStaleTemporaries(const std::filesystem::path& folder);

}  // namespace vesk::platform
