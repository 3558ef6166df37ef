/*
 * Moves complete files between disk and memory through POSIX descriptors. writeFileAtomically
 * builds on writeWholeFile and adds a rename, while the read path loops until end of file.
 * Failures end in throwFileError; since it does not return, an open descriptor has to be closed,
 * and errno saved, before the call.
 */
#include "format/SessionIO.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>

#include "platform/WriteAll.hpp"

namespace vesk::fileio {

void throwFileError(const std::string& what, const std::filesystem::path& path, int err) {
  throw std::filesystem::filesystem_error(what, path, std::error_code(err, std::generic_category()));
}

std::string readWholeFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throwFileError("cannot open file", path, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    throwFileError("cannot read file", path, err);
  }
  // open(2) accepts a directory for reading, so the type is checked here to report EISDIR.
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    throwFileError("cannot read file", path, EISDIR);
  }
  std::string out;
  // The size is only a hint: the file may shrink or grow while it is read.
  if (S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the call before any data arrived, so the same read is tried again.
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      throwFileError("cannot read file", path, err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

void writeWholeFile(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throwFileError("cannot create file", path, errno);
  const int err = platform::writeAll(fd, bytes.data(), bytes.size());
  if (err != 0) {
    ::close(fd);
    throwFileError("cannot write file", path, err);
  }
  // A delayed write error may surface only at close, so its result counts as part of the write.
  if (::close(fd) != 0 && errno != EINTR) throwFileError("cannot write file", path, errno);
}

void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::filesystem::path tmp = path;
  // The suffix keeps the file in the target's directory, as rename(2) cannot cross file systems,
  // and makes a clash between concurrent writers unlikely.
  tmp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(rng() & 0xffffffu);
  try {
    writeWholeFile(tmp, bytes);
  } catch (...) {
    ::unlink(tmp.c_str());
    throw;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    throwFileError("cannot replace file", path, err);
  }
}

}  // namespace vesk::fileio
