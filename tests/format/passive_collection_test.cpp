/*
 * Follows one process-wide collection request from the state before it, through the notice on
 * standard error, to a capture that writes its first snippet. The unrequested state can be checked
 * only before the first enable call, and the later steps build on the directory that call
 * recorded. Standard error is swapped for a socket during each enable call, so both the text and
 * the number of writes can be checked.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "FormatTestSupport.hpp"
#include "format/PassiveCapture.hpp"

namespace vesk {
namespace {
namespace fs = std::filesystem;

// Standard error replaced by one end of a datagram-preserving socket pair: each write(2)
// arrives as one message, so the test can tell one write from several.
class StderrCapture {
 public:
  StderrCapture() {
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds_) != 0) throw std::runtime_error("socketpair");
    // Keeps the real standard error open under another number; without it the destructor would
    // have nothing to restore.
    saved_ = dup(STDERR_FILENO);
    dup2(fds_[0], STDERR_FILENO);
  }
  ~StderrCapture() {
    // Restore first, then close: once saved_ is closed the original stream can no longer be put
    // back.
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    close(fds_[0]);
    close(fds_[1]);
  }
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    char buf[65536];
    for (;;) {
      // MSG_DONTWAIT ends the loop when the queue is empty instead of blocking. A message longer
      // than buf would be cut.
      const ssize_t n = recv(fds_[1], buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) break;
      out.emplace_back(buf, static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  int fds_[2] = {-1, -1};
  int saved_ = -1;
};

std::string notice(const std::string& path) {
  return "collecting tap samples into " + path +
         "\n"
         "  Use the machine normally and tap it when you would anyway. Each\n"
         "  tap-shaped transient writes the seconds around it.\n"
         "  Good for the tap profile: amplitude, rise, decay, inter-tap interval.\n"
         "  NOT a detection-rate denominator \xE2\x80\x94 the snippets are chosen by the\n"
         "  detector, so a tap it missed leaves no trace. Prompted sessions from\n"
         "  `vesk-capture guide` remain the only source of that.\n";
}

// One test: the request is process-wide, so the order of these steps matters.
TEST(PassiveCollection, EnableRecordsAnAbsoluteDirectoryAndPrintsTheNotice) {
  EXPECT_EQ(PassiveCollection::makeIfRequested(), nullptr);
  EXPECT_EQ(PassiveCollection::requestedRoot(), std::nullopt);

  testing::TempDir dir;
  // Symbolic links are resolved first, because the path built from the working directory comes
  // back in resolved form and must compare equal.
  const fs::path realDir = fs::canonical(dir.path());
  const fs::path before = fs::current_path();
  fs::current_path(realDir);
  std::vector<std::string> messages;
  {
    StderrCapture capture;
    PassiveCollection::enable("data/raw/");
    // Read before the block ends, as the destructor closes the socket and drops whatever is still
    // queued.
    messages = capture.messages();
  }
  // Going back before the checks shows that the relative path was fixed when enable ran and does
  // not follow later directory changes.
  fs::current_path(before);

  // Built without the trailing slash that was passed in, so the recorded path must have lost it
  // too.
  const std::string expectedPath = (realDir / "data" / "raw").string();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], notice(expectedPath));
  EXPECT_EQ(PassiveCollection::requestedRoot(), realDir / "data" / "raw");

  const auto capture = PassiveCollection::makeIfRequested();
  ASSERT_NE(capture, nullptr);
  EXPECT_EQ(capture->ringCapacity(), 3249u);
  EXPECT_EQ(capture->snippetsWritten(), 0);
  EXPECT_FALSE(capture->isFull());
  EXPECT_FALSE(fs::exists(realDir / "data"));  // created with the first snippet

  // The first snippet creates the requested directory.
  for (std::int64_t t = 0; t <= 1'000'000'000; t += 1'255'808) capture->ingest(AccelSample{t, t, 0, 0, -1});
  capture->noteCandidate(1'000'000'000, 0.03, false);
  // The onset at 1 s sets a deadline of 3 s, so running to 3.1 s is enough to write the snippet.
  for (std::int64_t t = 1'000'000'000; t <= 3'100'000'000; t += 1'255'808) capture->ingest(AccelSample{t, t, 0, 0, -1});
  EXPECT_EQ(capture->snippetsWritten(), 1);
  EXPECT_TRUE(fs::is_directory(realDir / "data" / "raw"));

  {
    StderrCapture again;
    PassiveCollection::enable("/tmp/elsewhere");  // a later call replaces the request
    EXPECT_EQ(again.messages().size(), 1u);
  }
  EXPECT_EQ(PassiveCollection::requestedRoot(), fs::path("/tmp/elsewhere"));
}

}  // namespace
}  // namespace vesk
