// Folders only this user can change: how they are made under a careless umask, and which
// folders, or folders above them, are refused and with what line.
#include "TestFiles.hpp"
#include "platform/SafeFolders.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace vesk::platform;

namespace {

using vesk::testing::TempDir;

// The uid of someone else, for the cases that need another owner (chown needs root).
constexpr uid_t kOtherUser = 65534;

// Follows links and keeps the permission, setuid, setgid and sticky bits, so an expected 0755
// matches only if none of the special bits is set. A failed stat is recorded as a test failure.
mode_t modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Takes the umask away for one scope, so the mode given to mkdir reaches the disk unmasked and any
// missing write bit was taken off by the code under test. The umask belongs to the whole process,
// so the destructor puts the old one back even when a check leaves the scope early; a copy would
// restore it twice.
class UmaskZero {
 public:
  UmaskZero() : old_(::umask(0)) {}
  ~UmaskZero() { ::umask(old_); }
  UmaskZero(const UmaskZero&) = delete;
  UmaskZero& operator=(const UmaskZero&) = delete;

 private:
  mode_t old_;
};

TEST(SafeFolders, EveryFolderMadeHasNoGroupOrOtherWriteUnderUmaskZero) {
  struct Case {
    const char* what;
    bool safe;  // makeSafeFolder, else makeFolders
    mode_t asked;
    mode_t expected;
  };
  // Modes of 0755 and below come out as asked. Asking for 0777 loses only the group and other
  // write bits: 0777 & ~022 = 0755.
  const Case cases[] = {
      {"a private folder", true, 0700, 0700},
      {"a private folder asked for 0777", true, 0777, 0755},
      {"an output folder", false, 0755, 0755},
      {"an output folder asked for 0777", false, 0777, 0755},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir root;
    // None of the three levels exists yet, so the folders made on the way to the leaf are checked
    // as well as the leaf.
    const fs::path leaf = root.path() / "a" / "b" / "c";
    {
      UmaskZero careless;
      if (c.safe) {
        EXPECT_EQ(makeSafeFolder(leaf, c.asked), std::nullopt);
      } else {
        std::error_code ec;
        makeFolders(leaf, c.asked, ec);
        EXPECT_FALSE(ec) << ec.message();
      }
    }
    for (const fs::path& p : {root.path() / "a", root.path() / "a" / "b", leaf}) {
      EXPECT_EQ(modeOf(p), c.expected) << p;
    }
  }
}

TEST(SafeFolders, AFolderOrOneAboveItThatOthersCanWriteIsRefusedWithOneLine) {
  struct Case {
    const char* what;
    const char* chmodded;  // below the root; "" is the root itself
    mode_t mode;
    bool leafExists;
    const char* names;  // the folder the line names as writable, "it" for the folder itself
  };
  // The sticky bit does not excuse the folder itself: 01777 on the leaf is refused, though the
  // same mode on a folder above is accepted in OwnFoldersUnderAStickyFolderAreSafe.
  const Case cases[] = {
      {"world-writable folder", "vesk/defaults", 0777, true, "it"},
      {"group-writable folder", "vesk/defaults", 0770, true, "it"},
      {"sticky world-writable folder", "vesk/defaults", 01777, true, "it"},
      {"world-writable parent", "vesk", 0777, true, "vesk"},
      {"group-writable parent", "vesk", 0775, true, "vesk"},
      {"world-writable grandparent", "", 0777, true, ""},
      {"world-writable parent of a missing folder", "vesk", 0777, false, "vesk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir root;
    const fs::path leaf = root.path() / "vesk" / "defaults";
    // For a missing leaf only "vesk" is made, so the refusal has to come from the folders that do
    // exist.
    fs::create_directories(c.leafExists ? leaf : leaf.parent_path());
    // Appending "" to a path would add a trailing slash, and the folder's name would no longer
    // match the one in the line.
    const fs::path changed = std::string(c.chmodded).empty() ? root.path() : root.path() / c.chmodded;
    // Unlike mkdir, chmod ignores the umask, so the folder gets exactly the mode in the row.
    ASSERT_EQ(::chmod(changed.c_str(), c.mode), 0);
    bool missing = false;
    const auto line = unsafeFolder(leaf, &missing);
    EXPECT_EQ(missing, !c.leafExists);
    ASSERT_TRUE(line.has_value());
    // With a start position of 0, rfind can match only at the beginning, which makes this a prefix
    // check.
    EXPECT_EQ(line->rfind("refusing " + leaf.string() + ": ", 0), 0u) << *line;
    EXPECT_EQ(line->find('\n'), std::string::npos) << *line;
    // Only "it" is told apart here; for other values the text is built from the changed path. The
    // grandparent row therefore expects "to <root> above it".
    const std::string names = std::string(c.names) == "it" ? "to it" : "to " + changed.string() + " above it";
    EXPECT_NE(line->find("group or others can write " + names), std::string::npos) << *line;
    // Making it refuses the same way and creates nothing below.
    EXPECT_EQ(makeSafeFolder(leaf), line);
    EXPECT_EQ(fs::exists(leaf), c.leafExists);
  }
}

// In a sticky folder others may add entries but cannot rename or delete ours, so a world-writable
// folder above is no reason to refuse. The last check also shows that a folder which does not
// exist yet is not refused for that alone.
TEST(SafeFolders, OwnFoldersUnderAStickyFolderAreSafe) {
  TempDir root;
  const fs::path shared = root.path() / "shared";
  fs::create_directories(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);  // as /tmp
  EXPECT_EQ(makeSafeFolder(shared / "mine" / "vesk"), std::nullopt);
  EXPECT_EQ(unsafeFolder(shared / "mine" / "vesk"), std::nullopt);
  EXPECT_EQ(unsafeFolder(shared / "missing"), std::nullopt);
}

// The link sits directly in the root, outside "open", so a check of the path as written would not
// meet the writable folder. The line has to name "open", which is found only by following the link
// to its target.
TEST(SafeFolders, ALinkIsJudgedByTheFoldersItLeadsTo) {
  TempDir root;
  const fs::path open = root.path() / "open";
  fs::create_directories(open / "vesk");
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  fs::create_directory_symlink(open / "vesk", root.path() / "link");
  const auto line = unsafeFolder(root.path() / "link");
  ASSERT_TRUE(line.has_value());
  EXPECT_NE(line->find("group or others can write to " + open.string() + " above it"), std::string::npos) << *line;
}

TEST(SafeFolders, AFolderOrOneAboveItOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  struct Case {
    const char* what;
    const char* chowned;
    const char* says;
  };
  // The uid is spelled out in the expected text, so these rows must change together with
  // kOtherUser.
  const Case cases[] = {
      {"the folder itself", "vesk/defaults", "it belongs to another user (uid 65534)"},
      {"a folder above it", "vesk", "vesk above it belongs to another user (uid 65534)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir root;
    const fs::path leaf = root.path() / "vesk" / "defaults";
    fs::create_directories(leaf);
    ASSERT_EQ(::chown((root.path() / c.chowned).c_str(), kOtherUser, kOtherUser), 0);
    const auto line = unsafeFolder(leaf);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->rfind("refusing " + leaf.string() + ": ", 0), 0u) << *line;
    EXPECT_NE(line->find(c.says), std::string::npos) << *line;
  }
}

TEST(SafeFolders, NotOursAloneNamesTheReason) {
  TempDir root;
  const fs::path file = root.path() / "f";
  // If creat fails it returns -1 and close(-1) fails too, so one check covers both calls.
  ASSERT_EQ(::close(::creat(file.c_str(), 0600)), 0);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(notOursAlone(st), std::nullopt);
  // Group write alone, other write alone, then both: one such bit is enough, and the reason reads
  // the same each time.
  for (mode_t mode : {0620, 0602, 0666}) {
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(notOursAlone(st), "group or others can write to it (chmod go-w it)") << std::oct << mode;
  }
  // Changing the owner only in the struct needs no root. The mode is still 0666 from the last turn
  // of the loop, so this also pins that the owner is reported ahead of the write bits.
  st.st_uid = ::geteuid() + 1;
  EXPECT_EQ(notOursAlone(st), "it belongs to another user (uid " + std::to_string(::geteuid() + 1) + ")");
}

}  // namespace
