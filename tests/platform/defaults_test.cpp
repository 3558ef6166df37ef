/*
 * Runs the typed key-value store through real files: tests set values by way of a suite handle or
 * write the JSON file directly, then compare what the handle answers with what is on disk. The
 * fixture points XDG_CONFIG_HOME at a fresh temporary folder and collects system log lines, so a
 * test can also check what was reported. Open handles of one suite share their state, so a test
 * that wants the file read from scratch must first let go of the handles it holds. The environment
 * and the umask belong to the whole process, so these tests have to run one after another within
 * it.
 */
#include "TestFiles.hpp"
#include "platform/Defaults.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Json.hpp"
#include "platform/SystemLog.hpp"

namespace fs = std::filesystem;
using namespace vesk::platform;

namespace {

using vesk::testing::readFile;

// Goes round the store, which lets a test play another process or plant a damaged file. Parent
// folders are made first and old content is cut off; binary mode keeps bytes such as 0xFF exactly
// as given.
void writeFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// Gives a test its own configuration home and a copy of the log. Anything that calls the store has
// to come after SetUp(), since the paths follow from the environment variable set there.
class DefaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, not a pointer to a literal, because mkdtemp() replaces the X characters in
    // place.
    char tmpl[] = "/tmp/vesk-defaults-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
    // The hook keeps `this`, so it must be taken out before the fixture dies. The view is copied
    // into a string, since its text need not outlive the call, and the lock covers lines logged
    // from a test's own threads.
    setSystemLogHook([this](std::string_view m) {
      std::lock_guard lock(logMutex_);
      log_.emplace_back(m);
    });
  }
  void TearDown() override {
    // Comes first, so that nothing logged during the cleanup reaches a fixture that is going away.
    setSystemLogHook({});
    std::error_code ec;
    // Gives the owner full access to the root again before deleting. The error_code forms keep a
    // failed cleanup from throwing.
    fs::permissions(root_, fs::perms::owner_all, ec);
    fs::remove_all(root_, ec);
  }
  fs::path suiteDir() const { return root_ / "vesk" / "defaults"; }
  std::vector<std::string> logLines() {
    // Returns a copy made under the lock; callers can index it while more lines arrive.
    std::lock_guard lock(logMutex_);
    return log_;
  }
  // Bare file names, in whatever order the file system lists them, so callers sort or count. A
  // folder that cannot be opened gives an empty list.
  std::vector<fs::path> filesIn(const fs::path& dir) const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename());
    return out;
  }

  fs::path root_;
  std::mutex logMutex_;
  std::vector<std::string> log_;
};

TEST_F(DefaultsTest, EachValueTypeIsStoredInItsTypedFormAndReadsBack) {
  struct Case {
    const char* key;
    DefaultsValue value;
    const char* stored;  // the entry as it must appear in the file
  };
  // Data has two stored forms: bytes that are valid UTF-8 stay readable under "data", others go to
  // "dataBase64". The bytes FF 00 split into the six-bit groups 63, 48 and 0, hence "/wA=". The
  // binary cases run from one to four bytes to cover each padding length, and the explicit lengths
  // keep a zero byte from ending the string early.
  const std::vector<Case> cases = {
      {"flag", DefaultsValue(true), R"({"bool":true})"},
      {"count", DefaultsValue(std::int64_t{-3}), R"({"int":-3})"},
      {"ratio", DefaultsValue(0.5), R"({"double":0.5})"},
      {"name", DefaultsValue(std::string("Ctrl+Opt+Cmd+;")), R"({"string":"Ctrl+Opt+Cmd+;"})"},
      {"json", DefaultsValue(DefaultsData{R"({"2":{"kind":"none"}})"}),
       R"({"data":"{\"2\":{\"kind\":\"none\"}}"})"},
      {"utf8", DefaultsValue(DefaultsData{"\xE2\x8C\x98"}), R"({"data":"⌘"})"},
      {"bin1", DefaultsValue(DefaultsData{std::string("\xFF", 1)}), R"({"dataBase64":"/w=="})"},
      {"bin2", DefaultsValue(DefaultsData{std::string("\xFF\x00", 2)}), R"({"dataBase64":"/wA="})"},
      {"bin3", DefaultsValue(DefaultsData{std::string("\xFF\x00\x80", 3)}), R"({"dataBase64":"/wCA"})"},
      {"bin4", DefaultsValue(DefaultsData{std::string("\xC0\xAF\x01\x02", 4)}),
       R"({"dataBase64":"wK8BAg=="})"},
  };
  {
    auto d = Defaults::suite("dev.vesk.test");
    ASSERT_TRUE(d);
    for (const auto& c : cases) EXPECT_TRUE(d->set(c.key, c.value)) << c.key;
  }
  const auto file = json::parse(readFile(suiteDir() / "dev.vesk.test.json"));
  for (const auto& c : cases) {
    ASSERT_TRUE(file.contains(c.key)) << c.key;
    // Both sides are parsed, so spacing in the file does not matter, but an extra member in an
    // entry would fail.
    EXPECT_EQ(file[c.key], json::parse(c.stored)) << c.key;
  }
  // A fresh instance (nobody holds the suite any more) reads the file again.
  auto d = Defaults::suite("dev.vesk.test");
  for (const auto& c : cases) EXPECT_EQ(d->value(c.key), c.value) << c.key;
  // Catches entries beyond those set, which the look-ups by key would not notice.
  EXPECT_EQ(d->snapshot().size(), cases.size());
  EXPECT_EQ(d->string("name"), "Ctrl+Opt+Cmd+;");
  EXPECT_EQ(d->data("bin2"), std::string("\xFF\x00", 2));
  EXPECT_EQ(d->boolean("flag"), true);
  EXPECT_EQ(d->integer("count"), -3);
  EXPECT_EQ(d->real("ratio"), 0.5);
}

TEST_F(DefaultsTest, AValueOfAnotherTypeCountsAsMissing) {
  // A usable entry is an object with one member, named for the type and holding a value that fits
  // it. 1.5 is no integer and neither is true, "two" names two types at once, and "***" is not
  // base64. Numbers are judged by value, not spelling: 2.0 reads as the integer 2, and 3 as the
  // real 3.0.
  writeFile(suiteDir() / "s.json", R"({
    "b": {"bool": 1}, "i": {"int": 1.5}, "t": {"int": true}, "s": {"string": 3},
    "d": {"dataBase64": "***"}, "two": {"bool": true, "int": 1}, "bare": true,
    "ok": {"bool": false}, "whole": {"int": 2.0}, "num": {"double": 3}
  })");
  auto d = Defaults::suite("s");
  EXPECT_FALSE(d->boolean("b"));
  EXPECT_FALSE(d->integer("i"));
  EXPECT_FALSE(d->integer("t"));
  EXPECT_FALSE(d->string("s"));
  EXPECT_FALSE(d->data("d"));
  EXPECT_FALSE(d->boolean("two"));
  EXPECT_FALSE(d->boolean("bare"));
  EXPECT_FALSE(d->string("ok"));   // a boolean is no text
  EXPECT_FALSE(d->integer("ok"));  // nor a number
  EXPECT_EQ(d->boolean("ok"), false);
  EXPECT_EQ(d->integer("whole"), 2);
  EXPECT_EQ(d->real("num"), 3.0);
  EXPECT_FALSE(d->boolean("absent"));
  // contains() asks whether the key is there, not whether its value can be used, so it can be true
  // where the typed getters give nothing.
  EXPECT_TRUE(d->contains("bare"));

  // Entries this build cannot use survive a rewrite untouched.
  ASSERT_TRUE(d->setBoolean("new", true));
  const auto file = json::parse(readFile(suiteDir() / "s.json"));
  EXPECT_EQ(file["bare"], true);
  EXPECT_EQ(file["two"], json::parse(R"({"bool": true, "int": 1})"));
  EXPECT_EQ(file["d"], json::parse(R"({"dataBase64": "***"})"));
  EXPECT_EQ(file["new"], json::parse(R"({"bool": true})"));
}

TEST_F(DefaultsTest, OpeningAndReadingAnEmptySuiteWritesNothing) {
  auto d = Defaults::suite("dev.vesk.settings");
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->boolean("enabled"));
  EXPECT_TRUE(d->snapshot().empty());
  // Removing a key that was not there counts as success, and must not create a file to record it.
  EXPECT_TRUE(d->remove("enabled"));
  // Looks at the topmost folder, so a stray empty directory would fail too.
  EXPECT_FALSE(fs::exists(root_ / "vesk"));
  EXPECT_EQ(d->file(), suiteDir() / "dev.vesk.settings.json");
}

TEST_F(DefaultsTest, AnUnusableFileIsKeptAsideAndTheSuiteStartsEmpty) {
  struct Case {
    const char* what;
    bool directory;
    std::string text;
  };
  // An unknown key may hold anything, but not nesting or size without bound.
  const std::string deep =
      "{\"enabled\": {\"bool\": true}, \"x\": " + std::string(400'000, '[') + std::string(400'000, ']') + "}";
  // The string value alone fills the limit, so the braces and keys around it push the text over.
  // It is otherwise well formed, which leaves size as the one ground for refusing it.
  const std::string huge = "{\"enabled\": {\"bool\": true}, \"x\": {\"string\": \"" +
                           std::string(json::kMaxTextBytes, 'x') + "\"}}";
  const std::vector<Case> cases = {
      {"nested too deep", false, deep},
      {"too large", false, huge},
      {"malformed", false, "{\"enabled\": {\"bool\": tru"},
      {"not an object", false, "[1, 2, 3]"},
      {"empty", false, ""},
      {"not utf-8", false, "{\"k\": {\"string\": \"\xFF\"}}"},
      {"a directory", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the file set aside by the previous case, since exactly one is expected below.
    fs::remove_all(suiteDir());
    const fs::path file = suiteDir() / "broken.json";
    if (c.directory) {
      // The entry inside makes the directory non-empty: it can be renamed, but a plain remove
      // would fail on it.
      fs::create_directories(file / "inside");
    } else {
      writeFile(file, c.text);
    }
    const auto before = logLines().size();
    auto d = Defaults::suite("broken");
    EXPECT_TRUE(d->snapshot().empty());
    EXPECT_FALSE(fs::exists(file));
    std::vector<fs::path> aside;
    for (const auto& name : filesIn(suiteDir())) {
      // rfind() with position 0 matches only at the start of the name, making it a prefix test.
      if (name.string().rfind("broken.json.corrupt-", 0) == 0) aside.push_back(suiteDir() / name);
    }
    ASSERT_EQ(aside.size(), 1u);
    if (!c.directory) {
      // The bytes must survive the move unchanged, so that a user can still recover them.
      EXPECT_EQ(readFile(aside[0]), c.text);
    }
    const auto lines = logLines();
    ASSERT_GT(lines.size(), before);
    EXPECT_NE(lines.back().find("kept it as " + aside[0].string()), std::string::npos) << lines.back();

    // The store goes on with a fresh file.
    ASSERT_TRUE(d->setBoolean("enabled", false));
    EXPECT_EQ(json::parse(readFile(file))["enabled"], json::parse(R"({"bool":false})"));
    d.reset();
  }
}

TEST_F(DefaultsTest, TwoBrokenFilesInOneSecondAreBothKept) {
  const fs::path file = suiteDir() / "twice.json";
  writeFile(file, "first");
  // The returned handle is dropped at once. Opening without reading a value is enough to move the
  // broken file aside, and the second call starts from the new file because nobody holds the
  // suite.
  Defaults::suite("twice");
  writeFile(file, "second");
  Defaults::suite("twice");
  std::vector<std::string> kept;
  for (const auto& name : filesIn(suiteDir())) {
    if (name.string().rfind("twice.json.corrupt-", 0) == 0) kept.push_back(readFile(suiteDir() / name));
  }
  // Directory order is not defined, so the contents are sorted before comparing. Had both files
  // been given the same name, one text would be gone.
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"first", "second"}));
}

TEST_F(DefaultsTest, AFailedWriteKeepsTheValueInMemoryAndLogs) {
  // A plain file where the folder should be: no user, not even root, can write below it.
  writeFile(root_ / "vesk", "in the way");
  auto d = Defaults::suite("dev.vesk.settings");
  const auto before = logLines().size();
  // The result tells whether the value reached the disk; the next line shows that this handle goes
  // on answering with the new value anyway.
  EXPECT_FALSE(d->setBoolean("enabled", false));
  EXPECT_EQ(d->boolean("enabled"), false);
  const auto lines = logLines();
  ASSERT_GT(lines.size(), before);
  EXPECT_NE(lines.back().find("could not write"), std::string::npos) << lines.back();
  EXPECT_NE(lines.back().find("dev.vesk.settings"), std::string::npos) << lines.back();
}

TEST_F(DefaultsTest, WritesLeaveNoTemporaryFilesAndReplaceTheFileWhole) {
  auto d = Defaults::suite("atomic");
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(d->setInteger("n", i));
  // Compares the whole listing, so one temporary file left by any of the twenty writes would show
  // up as a second name.
  EXPECT_EQ(filesIn(suiteDir()), std::vector<fs::path>{"atomic.json"});
  EXPECT_EQ(json::parse(readFile(suiteDir() / "atomic.json"))["n"], json::parse(R"({"int":19})"));
  struct stat st {};
  ASSERT_EQ(::stat((suiteDir() / "atomic.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DefaultsTest, RemovingASuiteDeletesItsFileAndEmptiesOpenInstances) {
  auto a = Defaults::suite("dev.vesk.probe.1234");
  auto b = Defaults::suite("dev.vesk.probe.1234");
  ASSERT_TRUE(a->setString("k", "v"));
  EXPECT_EQ(b->string("k"), "v");  // instances of one suite share their state
  ASSERT_TRUE(Defaults::removeSuite("dev.vesk.probe.1234"));
  EXPECT_FALSE(fs::exists(suiteDir() / "dev.vesk.probe.1234.json"));
  // Removal reaches handles that are already open: without that, a later write through one of them
  // could bring the old keys back.
  EXPECT_FALSE(a->contains("k"));
  EXPECT_FALSE(b->contains("k"));
  EXPECT_TRUE(Defaults::removeSuite("dev.vesk.never.there"));
}

TEST_F(DefaultsTest, ChangesByAnotherProcessArePickedUpAndKeptOnWrite) {
  auto d = Defaults::suite("shared");
  ASSERT_TRUE(d->setBoolean("mine", true));
  // Someone else rewrites the file (a different size, so the change shows even within one
  // tick of the file system's clock).
  writeFile(suiteDir() / "shared.json",
            R"({"mine": {"bool": true}, "theirs": {"string": "from elsewhere"}})");
  // The handle was open before the file changed, so this read has to notice the new file by
  // itself.
  EXPECT_EQ(d->string("theirs"), "from elsewhere");
  // A write must start from what is on disk now. Writing out the keys this handle knew before the
  // change would drop "theirs".
  ASSERT_TRUE(d->setInteger("later", 7));
  const auto file = json::parse(readFile(suiteDir() / "shared.json"));
  EXPECT_EQ(file["theirs"], json::parse(R"({"string": "from elsewhere"})"));
  EXPECT_EQ(file["later"], json::parse(R"({"int": 7})"));
  // A deleted file means an empty suite, even for a key that this handle set itself.
  fs::remove(suiteDir() / "shared.json");
  EXPECT_FALSE(d->contains("mine"));
}

TEST_F(DefaultsTest, NamesThatCannotNameASuiteAreRefused) {
  // A suite's name becomes a file name, so separators, a leading dot, control characters and the
  // empty name are turned down with a null pointer, which callers have to check for.
  for (const char* bad : {"", ".", "..", ".hidden", "a/b", "../escape", "tab\there", "nl\n"}) {
    EXPECT_EQ(Defaults::suite(bad), nullptr) << bad;
  }
  // The limit lies between 200, accepted below, and 201.
  EXPECT_EQ(Defaults::suite(std::string(201, 'a')), nullptr);
  EXPECT_EQ(Defaults::suite(std::string("\xFF")), nullptr);
  EXPECT_NE(Defaults::suite(std::string(200, 'a')), nullptr);
  EXPECT_NE(Defaults::suite("dev.vesk.settings"), nullptr);
  auto standard = Defaults::standard();
  ASSERT_TRUE(standard);
  EXPECT_EQ(standard->name(), "dev.vesk");
}

TEST_F(DefaultsTest, ValuesThatCannotBeStoredAreRefused) {
  auto d = Defaults::suite("refuse");
  EXPECT_FALSE(d->setReal("x", std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(d->setReal("x", std::numeric_limits<double>::quiet_NaN()));
  EXPECT_FALSE(d->setString("x", "\xFF"));
  // Unlike a failed write, a refused value does not stay in memory either. JSON has no form for
  // infinity or NaN, and its text must be valid UTF-8.
  EXPECT_FALSE(d->contains("x"));
  EXPECT_FALSE(fs::exists(suiteDir() / "refuse.json"));
}

TEST_F(DefaultsTest, ConcurrentWritersLoseNoKey) {
  auto d = Defaults::suite("threads");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      auto mine = Defaults::suite("threads");  // each thread with an instance of its own
      for (int i = 0; i < 25; ++i) {
        mine->setInteger("k" + std::to_string(t) + "." + std::to_string(i), i);
        // Mixes reads in with the writes. The key may not be set yet, so the result is ignored.
        mine->integer("k0.0");
      }
    });
  }
  for (auto& th : threads) th.join();
  // Four threads with 25 keys each make 100. A writer that saved from a stale copy would wipe out
  // another's key, so the count is checked in memory and then on disk.
  EXPECT_EQ(d->snapshot().size(), 100u);
  EXPECT_EQ(json::parse(readFile(suiteDir() / "threads.json")).size(), 100u);
}

TEST_F(DefaultsTest, ConfigHomeFollowsTheEnvironment) {
  EXPECT_EQ(configHome(), root_);
  const char* oldHome = std::getenv("HOME");
  // Copied at once, because the setenv() call for HOME below may invalidate the pointer that
  // getenv() returned.
  const std::string savedHome = oldHome != nullptr ? oldHome : "";
  // A relative path does not count, and neither does an empty one further down; both fall back to
  // .config under HOME.
  setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
  setenv("HOME", root_.c_str(), 1);
  EXPECT_EQ(configHome(), root_ / ".config");
  setenv("XDG_CONFIG_HOME", "", 1);
  EXPECT_EQ(configHome(), root_ / ".config");
  EXPECT_EQ(Defaults::fileFor("x"), root_ / ".config" / "vesk" / "defaults" / "x.json");
  // Later tests in this process see the same HOME, so it is put back, or unset if it was not set
  // before. SetUp() takes care of XDG_CONFIG_HOME.
  if (oldHome != nullptr) setenv("HOME", savedHome.c_str(), 1);
  else unsetenv("HOME");
}

}  // namespace

TEST_F(DefaultsTest, TheSuiteFolderAndItsFilesArePrivateUnderAnyUmask) {
  // A umask can only take permission bits away. With 0 the modes on disk are the ones the store
  // asked for, not ones narrowed by the caller's setting. It is restored before the first ASSERT,
  // which would leave the function on failure.
  const mode_t old = ::umask(0);
  auto d = Defaults::suite("private");
  const bool wrote = d->setBoolean("enabled", true);
  ::umask(old);
  ASSERT_TRUE(wrote);
  struct stat st {};
  ASSERT_EQ(::stat(suiteDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat(d->file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(DefaultsTest, EveryFolderOnTheWayToASuiteIsMadeWithoutGroupOrOtherWrite) {
  const fs::path home = root_ / "fresh" / "config";  // none of it exists yet
  setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  const mode_t old = ::umask(0);
  const bool wrote = Defaults::suite("private")->setBoolean("enabled", true);
  ::umask(old);
  ASSERT_TRUE(wrote);
  // Checks just the two write bits, since the folders above the suites may be readable to others;
  // the exact mode of the suites folder is tested above.
  for (const fs::path& p : {root_ / "fresh", home, home / "vesk", home / "vesk" / "defaults"}) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_mode & (S_IWGRP | S_IWOTH), 0u) << p;
  }
}

namespace {

// A suite someone else planted: what it would bind if it were read.
constexpr char kPlanted[] = R"({"marker":{"string":"planted"}})";

}  // namespace

TEST_F(DefaultsTest, ASuiteOrAFolderAboveItThatOthersCouldChangeIsRefusedWithOneLine) {
  struct Case {
    const char* what;
    const char* changed;  // relative to the configuration home
    mode_t mode;
    bool chown;  // given to another user instead (needs root)
    // Differs from `changed` in one case: when "vesk" itself is writable by others, the line still
    // names the suites folder below it.
    const char* named;  // what the line refuses, relative to the configuration home
  };
  const Case cases[] = {
      {"world-writable suite", "vesk/defaults/planted.json", 0666, false, "vesk/defaults/planted.json"},
      {"group-writable suite", "vesk/defaults/planted.json", 0620, false, "vesk/defaults/planted.json"},
      {"world-writable suites folder", "vesk/defaults", 0777, false, "vesk/defaults"},
      {"group-writable suites folder", "vesk/defaults", 0770, false, "vesk/defaults"},
      {"world-writable folder above the suites", "vesk", 0777, false, "vesk/defaults"},
      {"suite of another user", "vesk/defaults/planted.json", 0600, true, "vesk/defaults/planted.json"},
      {"suites folder of another user", "vesk/defaults", 0700, true, "vesk/defaults"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.chown && ::geteuid() != 0) {
      // Not gtest's skip marker: ctest would then call the whole test skipped, whatever the
      // cases that do run found.
      std::cout << "case left out: " << c.what << ": giving a file to another user needs root\n";
      continue;
    }
    // A new home for each case, so no permissions or state carry over from the one before.
    const fs::path home = root_ / ("home" + std::to_string(++n));
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    const fs::path file = home / "vesk" / "defaults" / "planted.json";
    writeFile(file, kPlanted);
    // writeFile() leaves the mode to the umask. Setting it here makes sure the change below is the
    // reason for the refusal.
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    const fs::path changed = home / c.changed;
    if (c.chown) {
      ASSERT_EQ(::chown(changed.c_str(), 65534, 65534), 0);
    } else {
      ASSERT_EQ(::chmod(changed.c_str(), c.mode), 0);
    }
    const std::size_t before = logLines().size();
    {
      // The block ends this handle's life before the permissions are put right, so the last check
      // opens the suite anew.
      auto suite = Defaults::suite("planted");
      ASSERT_NE(suite, nullptr);
      EXPECT_EQ(suite->string("marker"), std::nullopt) << "never read";
      EXPECT_EQ(suite->string("marker"), std::nullopt);
      EXPECT_FALSE(suite->setString("marker", "mine")) << "never replaced";
      EXPECT_EQ(readFile(file), kPlanted);
    }
    const auto log = logLines();
    std::vector<std::string> refusals;
    for (std::size_t i = before; i < log.size(); ++i) {
      // The refused write may log a line of its own, which is left out here; what remains must be
      // the single refusal.
      if (log[i].find("could not write") == std::string::npos) refusals.push_back(log[i]);
    }
    ASSERT_EQ(refusals.size(), 1u) << "one line for both reads";
    EXPECT_EQ(refusals[0].find('\n'), std::string::npos);
    EXPECT_NE(refusals[0].find("refusing " + (home / c.named).string() + ": "), std::string::npos) << refusals[0];

    // Put right, the suite counts again.
    if (c.chown) {
      ASSERT_EQ(::chown(changed.c_str(), ::geteuid(), ::getegid()), 0);
    }
    ASSERT_EQ(::chmod(changed.c_str(), changed == file ? 0600 : 0700), 0);
    // Also shows that the file stayed in place: a refused suite is not moved aside as a broken one
    // is.
    EXPECT_EQ(Defaults::suite("planted")->string("marker"), "planted");
  }
}
