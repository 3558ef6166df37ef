// The real vesk binary given arguments it cannot use: it goes on as before, and standard error
// names each argument that matched nothing and each value it replaced by the default; a
// negative probe interval is a usage error.
#include <gtest/gtest.h>

#include "RealProcess.hpp"

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace vesk::testing;

std::vector<std::string> vesk(std::vector<std::string> args) { return commandLine(VESK_BINARY, std::move(args)); }

TEST(ArgumentNotices, ARendererNamesWhatItIgnoredAndStillRenders) {
  Sandbox box;
  const fs::path dir = box.root() / "glyphs";
  const auto r = runProbe(box, {"--dump-glyphs", dir.string(), "--categroy", "tap_deck"});
  ASSERT_EQ(r.status, std::optional<int>(0)) << r.err;
  EXPECT_EQ(r.err, "vesk: ignoring unknown arguments \"--categroy\", \"tap_deck\"\n");
  EXPECT_TRUE(fs::exists(dir) && !fs::is_empty(dir));
}

// "3x" is no count: the probe runs its default 20 cycles, and says so first.
TEST(ArgumentNotices, AValueThatCannotBeReadIsNamedAndTheDefaultRuns) {
  Sandbox box;
  const auto r = runProbe(box, {"--sensor-cycles", "3x"});
  ASSERT_EQ(r.status, std::optional<int>(0)) << r.out << r.err;
  EXPECT_EQ(r.err, "vesk: --sensor-cycles: \"3x\" is not a whole number; using 20\n");
  EXPECT_NE(r.out.find("20 cycles after warm-up"), std::string::npos) << r.out;
}

TEST(ArgumentNotices, NegativeProbeSecondsAreAUsageError) {
  for (const char* seconds : {"-1", "-0.5"}) {
    SCOPED_TRACE(seconds);
    Sandbox box;
    const auto r = runProbe(box, {"--cpu-probe", seconds, "--zz"});
    ASSERT_EQ(r.status, std::optional<int>(2));
    // A usage error is the one line, whatever else was typed.
    EXPECT_EQ(r.err, "--cpu-probe needs seconds of 0 or more\n");
    EXPECT_EQ(r.out, "");
  }
}

// The application starts as it would without the typo, after the line that names it.
TEST(ArgumentNotices, TheApplicationNamesWhatItIgnoredAndStarts) {
  Sandbox box;
  Child app(box, vesk({"--settings", "--categroy", "tap_deck"}), "vesk");
  ASSERT_TRUE(app.waitForStderr("vesk: menubar item at ")) << app.err();
  EXPECT_EQ(app.err().rfind("vesk: ignoring unknown arguments \"--categroy\", \"tap_deck\"\n"
                            "vesk: menubar item at ",
                            0),
            0u)
      << app.err();
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(), std::optional<int>(0)) << app.err();
}

}  // namespace
