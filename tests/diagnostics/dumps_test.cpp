// The first-run and settings renderers through the real binary: the files, their order and
// lines, a second run replacing every file, and the throwaway suites gone afterwards while the
// user's own suite is left as it was.
#include <gtest/gtest.h>

#include <QImage>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FileSizeLimit.hpp"
#include "RealProcess.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vesk::testing::Child;
using vesk::testing::readFile;
using vesk::testing::runProbe;
using vesk::testing::Sandbox;

// Each run renders every file at twice the resolution, several times slower under sanitizers.
constexpr auto kRenderTimeout = vesk::testing::kSanitized ? 420s : 240s;

// Listed in the order the renderer reports them. Nine states in two looks make the eighteen files
// counted below.
const std::vector<std::string> kOnboardingWords = {
    "1-what",         "2-permissions-none",     "2-permissions-accessibility-only",
    "2-permissions-input-only", "2-permissions-both", "2-permissions-relaunch",
    "3-try-waiting",  "3-try-felt",             "3-try-unbound",
};

// A user suite with a value of its own, written before the renderer runs.
const std::string kUserSuite = R"({"enabled":{"bool":false},"marker":{"string":"mine"}})";

// Must run before the renderer starts, so that a later comparison with kUserSuite shows whether
// the renderer touched the file. The temporary stream is closed at the end of its statement, which
// puts the bytes on disk before any child is launched.
void seedUserSuite(const Sandbox& box) {
  fs::create_directories(box.defaultsDir());
  std::ofstream(box.defaultsDir() / "dev.vesk.settings.json", std::ios::binary) << kUserSuite;
}

// The user's suite is compared byte for byte, so even a rewrite with the same values in another
// layout would fail. The paneldump prefix also covers the migration suite, whose name begins with
// it.
void expectNoThrowawaySuites(const Sandbox& box) {
  for (const auto& entry : fs::directory_iterator(box.defaultsDir())) {
    const std::string name = entry.path().filename().string();
    EXPECT_NE(name.rfind("dev.vesk.onboardingdump.", 0), 0u) << name;
    EXPECT_NE(name.rfind("dev.vesk.paneldump.", 0), 0u) << name;
  }
  EXPECT_EQ(readFile(box.defaultsDir() / "dev.vesk.settings.json"), kUserSuite);
}

TEST(Dumps, OnboardingWritesEighteenFilesLightThenDarkAndRemovesItsSuite) {
  Sandbox box;
  seedUserSuite(box);
  const fs::path dir = box.root() / "out" / "onboarding";  // missing parents are created
  std::string expected;
  std::vector<fs::path> files;
  // The look is the outer loop: the nine light images come first, then the nine dark ones. The
  // panel renderer alternates the looks page by page instead.
  for (const char* look : {"light", "dark"}) {
    for (const std::string& word : kOnboardingWords) {
      files.push_back(dir / ("onboarding-" + word + "-" + look + ".png"));
      expected += "wrote " + files.back().string() + "\n";
    }
  }
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    if (pass == 1) {
      // A second run replaces what is there.
      for (const fs::path& file : files) std::ofstream(file, std::ios::binary | std::ios::trunc) << "stale";
    }
    const auto run = runProbe(box, {"--dump-onboarding", dir.string()}, kRenderTimeout);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // Comparing the whole output pins the order of the files and rules out any additional line.
    EXPECT_EQ(run.out, expected);
    int count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++count;
    EXPECT_EQ(count, 18);
    // 560 x 640 pt at twice the pixels where the state's content fits in that; a state that
    // needs more is rendered at the taller height the window takes for it.
    const std::vector<std::string> fitting = {"1-what", "2-permissions-both", "2-permissions-relaunch",
                                              "3-try-unbound"};
    for (const fs::path& file : files) {
      // An image that cannot be loaded has width 0, so a file still holding "stale" from the
      // second pass fails the width check.
      const QImage image(QString::fromStdString(file.string()));
      EXPECT_EQ(image.width(), 1120) << file;
      EXPECT_GE(image.height(), 1280) << file;
      const std::string name = file.filename().string();
      const bool fits = std::any_of(fitting.begin(), fitting.end(), [&](const std::string& word) {
        return name == "onboarding-" + word + "-light.png" || name == "onboarding-" + word + "-dark.png";
      });
      if (fits) {
        // States that need more room are held to the minimum height alone; an exact height is
        // required just of those that fit.
        EXPECT_EQ(image.height(), 1280) << file;
      }
    }
    expectNoThrowawaySuites(box);
  }
}

// Also in output order. Fifteen pages in two looks give thirty files, and the nine pages ahead of
// panel-migration account for the 18 lines expected before the first migration note.
const std::vector<std::string> kPanelBases = {
    "panel-general",          "panel-actions",           "panel-calibration",     "panel-advanced",
    "panel-nopermissions",    "panel-onepermission",     "panel-actions-hotkey",  "panel-actions-shortcut",
    "panel-actions-none",     "panel-migration",         "panel-migration-general", "panel-resonator",
    "panel-resonator-general", "panel-gatefloor",        "panel-clamped",
};

// A final newline does not produce an empty last line, but blank lines in the middle are kept:
// "a\n\nb\n" gives "a", "" and "b". A last line without a newline is kept too.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

TEST(Dumps, PanelWritesThirtyFilesWithTheirHeightsAndRemovesItsSuites) {
  Sandbox box;
  seedUserSuite(box);
  const fs::path dir = box.root() / "panel";
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    if (pass == 1) std::ofstream(dir / "panel-general-light.png", std::ios::binary | std::ios::trunc) << "stale";
    const auto run = runProbe(box, {"--dump-panel", dir.string()}, kRenderTimeout);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::vector<std::string> wrote;
    int migrated = 0;
    for (const std::string& line : linesOf(run.out)) {
      // Migration notes are separated from the file lines, so that what remains can be matched one
      // to one with the expected files.
      if (line.rfind("migrated: ", 0) == 0) {
        ++migrated;
        // The notes come right after the settings pages with the action kinds.
        EXPECT_EQ(wrote.size(), 18u) << line;
      } else {
        wrote.push_back(line);
      }
    }
    EXPECT_GE(migrated, 1) << run.out;
    ASSERT_EQ(wrote.size(), 30u) << run.out;
    std::size_t i = 0;
    for (const std::string& base : kPanelBases) {
      for (const char* look : {"light", "dark"}) {
        const fs::path file = dir / (base + "-" + look + ".png");
        const std::string head = "wrote " + file.string() + " (";
        // Advances in step with the two loops, so a file reported out of order fails on its name.
        const std::string& line = wrote[i++];
        ASSERT_EQ(line.rfind(head, 0), 0u) << line;
        ASSERT_GE(line.size(), head.size() + std::string(" pt tall)").size());
        EXPECT_EQ(line.substr(line.size() - 9), " pt tall)") << line;
        // Parsing stops at the space before "pt". The printed height is in points and the image
        // has two pixels to the point, so a line saying 700 pt must go with an image 1400 pixels
        // high.
        const int points = std::stoi(line.substr(head.size()));
        const QImage image(QString::fromStdString(file.string()));
        EXPECT_EQ(image.width(), 1280) << file;
        EXPECT_EQ(image.height(), points * 2) << file;
      }
    }
    int count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++count;
    EXPECT_EQ(count, 30);
    expectNoThrowawaySuites(box);
  }
}

using vesk::testing::FileSizeLimit;
// Sorted because directory iteration has no defined order, so two listings can be compared
// directly.
std::vector<std::string> filesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A renderer whose writes fail (a full disk) leaves every image that was there as it was.
TEST(Dumps, AFailedWriteLeavesTheImageThatWasThere) {
  struct Case {
    const char* option;
    std::vector<std::string> files;
    bool says;  // whether a failed write is reported
    rlim_t room;  // less than any one image, more than the lines the renderer prints
  };
  std::vector<std::string> onboarding, glyphs;
  for (const char* look : {"light", "dark"}) {
    for (const std::string& word : kOnboardingWords) onboarding.push_back("onboarding-" + word + "-" + look + ".png");
    for (const char* state : {"armed", "idle", "lost", "blocked", "firing"})
      glyphs.push_back(std::string("glyph-") + state + "-" + look + ".png");
  }
  // Both limits lie below the 8192 filler bytes of the earlier images. A failed glyph write is
  // silent, while a failed onboarding write is reported by file name.
  const Case cases[] = {{"--dump-glyphs", glyphs, false, 100}, {"--dump-onboarding", onboarding, true, 4096}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    Sandbox box;
    const fs::path dir = box.root() / "out";
    fs::create_directories(dir);
    // The images of an earlier run, bigger than the disk has room for now.
    const std::string old = "\x89PNG earlier image " + std::string(8192, 'x');
    for (const std::string& name : c.files) std::ofstream(dir / name, std::ios::binary) << old;
    std::optional<int> status;
    std::string out, err;
    {
      // Held by pointer so that the child outlives the inner block: the size limit object exists
      // just while the child is being started, and the waiting and reading happen after it is
      // gone.
      std::unique_ptr<Child> run;
      {
        FileSizeLimit full(c.room);
        run = std::make_unique<Child>(box, std::vector<std::string>{VESK_BINARY, c.option, dir.string()}, "vesk");
      }
      status = run->wait(kRenderTimeout);
      out = run->out();
      err = run->err();
    }
    // A failed write does not change the exit status, so the output and the files have to tell the
    // story.
    EXPECT_EQ(status, 0) << err;
    EXPECT_EQ(out.find("wrote "), std::string::npos) << out;
    for (const std::string& name : c.files) {
      EXPECT_EQ(readFile(dir / name), old) << name;
      const std::string line = "could not write " + (dir / name).string() + "\n";
      // Checked in both directions: the message must be there when the case reports failures and
      // must be absent when it does not.
      EXPECT_EQ(err.find(line) != std::string::npos, c.says) << line << err;
    }
    std::vector<std::string> expected = c.files;
    std::sort(expected.begin(), expected.end());
    // A temporary file left beside the images would show up here as an additional name.
    EXPECT_EQ(filesIn(dir), expected) << "nothing half-written is left beside them";
  }
}

// A renderer ended by a signal takes its throwaway suites with it.
TEST(Dumps, ARendererEndedByASignalLeavesNoThrowawaySuite) {
  // SIGQUIT would leave a core file behind.
  rlimit noCore{0, 0};
  // Child processes inherit this limit. It lowers the hard limit as well, which an unprivileged
  // process cannot raise again, so it holds for the rest of this test process.
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &noCore), 0);
  struct Case {
    const char* option;
    int signo;
    const char* after;  // the line that must be out first; "" waits for the suite itself
  };
  // The lines to wait for place the signal at different stages: felt-light is the 8th of the 18
  // onboarding files, what-dark the 10th, when the dark images have begun, and resonator-light the
  // 23rd of the 30 panel files.
  const Case cases[] = {
      {"--dump-onboarding", SIGINT, ""},
      {"--dump-onboarding", SIGTERM, "onboarding-3-try-felt-light.png"},
      {"--dump-onboarding", SIGHUP, ""},
      {"--dump-onboarding", SIGQUIT, ""},
      {"--dump-onboarding", SIGPIPE, "onboarding-1-what-dark.png"},
      {"--dump-panel", SIGUSR1, ""},
      {"--dump-panel", SIGTERM, "migrated: "},
      {"--dump-panel", SIGALRM, "panel-resonator-light.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + strsignal(c.signo) + " after \"" + c.after + "\"");
    Sandbox box;
    seedUserSuite(box);
    const std::string prefix = std::string(c.option) == "--dump-panel" ? "dev.vesk.paneldump." : "dev.vesk.onboardingdump.";
    Child run(box, {VESK_BINARY, c.option, (box.root() / "out").string()}, "vesk");
    const auto deadline = std::chrono::steady_clock::now() + kRenderTimeout;
    bool ready = false;
    while (!ready && std::chrono::steady_clock::now() < deadline) {
      // An empty text waits for a throwaway suite to appear on disk, which can be before any image
      // is reported. Otherwise the text has to turn up in the child's output.
      ready = std::string(c.after).empty() ? !box.suitesWithPrefix(prefix).empty()
                                           : run.out().find(c.after) != std::string::npos;
      // The short wait doubles as the polling interval and ends the loop early if the child has
      // already exited, instead of sitting out the deadline.
      if (!ready && run.wait(20ms).has_value()) break;
    }
    ASSERT_TRUE(ready) << run.out() << run.err();
    if (std::string(c.after) == "migrated: ") {
      // Confirms that the signal is about to arrive while the migration's own suite exists, so the
      // cleanup check afterwards has something to prove.
      EXPECT_EQ(box.suitesWithPrefix("dev.vesk.paneldump.migration.").size(), 1u) << "the migration's suite is there";
    }
    run.signal(c.signo);
    const auto status = run.wait(60s);
    ASSERT_TRUE(status.has_value());
    // Death by signal is expected as 128 plus its number, for example 143 for SIGTERM (15). A
    // renderer that finished normally or turned the signal into an ordinary exit code would not
    // match.
    EXPECT_EQ(*status, 128 + c.signo) << "ended by the signal itself\n" << run.err();
    expectNoThrowawaySuites(box);
    // The suite directory must also be free of temporary files from a settings write that the
    // signal cut short.
    for (const std::string& name : filesIn(box.defaultsDir())) {
      EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
    }
  }
}

}  // namespace
