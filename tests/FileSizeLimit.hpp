#pragma once
// A full disk in a test: while a FileSizeLimit lives, no file this process or a child it starts
// writes may grow past a size. A write that would takes what fits and then fails with EFBIG, as
// a write to a full disk fails with ENOSPC.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

namespace vesk::testing {

// The signal such a write raises is ignored meanwhile; children keep both the limit and that.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    oldSignal_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldSignal_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*oldSignal_)(int) = SIG_DFL;
};

}  // namespace vesk::testing
