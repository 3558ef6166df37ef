// The simulated operator's hearing and planning, and `vesk-sim say` as a process.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <spawn.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "TestFiles.hpp"
#include "platform/Json.hpp"
#include "sim/SimOperator.hpp"
#include "sim/SimSpeech.hpp"

// These tests check the simulated operator and the speech helpers through direct calls, then run
// the real binary's `say` command as a process. The direct tests feed in options, shares and JSON
// lines and compare the returned values, so they share no state. The process test goes through
// runSay, which points the child at a temporary directory, waits for it to exit and hands back its
// exit code. The words the child noted are then read from speech.jsonl in that directory.
extern char** environ;

namespace {

using namespace vesk::platform;
using vesk::testing::readFile;
using vesk::testing::TempDir;

TEST(SimOperator, ParsesItsOptions) {
  std::string error;
  auto o = parseOperatorOptions({}, &error);
  ASSERT_TRUE(o.has_value());
  EXPECT_EQ(*o, OperatorOptions{});

  o = parseOperatorOptions({"--reaction-ms", "100-200", "--tap-g", "0.09", "--gap-ms", "150", "--typing-rate", "8",
                            "--miss", "0.3", "--seed", "7"},
                           &error);
  ASSERT_TRUE(o.has_value()) << error;
  EXPECT_EQ(o->reactionMs, (DrawRange{100, 200}));
  // A single number becomes a range whose two ends are equal, so 0.09 is read as 0.09 to 0.09.
  EXPECT_EQ(o->tapG, (DrawRange{0.09, 0.09}));
  EXPECT_EQ(o->gapMs, (DrawRange{150, 150}));
  EXPECT_EQ(o->typingKeysPerSecond, 8);
  EXPECT_EQ(o->missShare, 0.3);
  EXPECT_EQ(o->seed, 7u);

  // Covers a flag without its value, shares outside 0 to 1, a reversed range, a range with three
  // parts, text where a number belongs, and an unknown flag.
  const std::vector<std::vector<std::string_view>> bad = {
      {"--miss"},          {"--miss", "1.5"},        {"--miss", "-0.1"},     {"--reaction-ms", "300-100"},
      {"--tap-g", "0"},    {"--tap-g", "20"},        {"--gap-ms", "x"},      {"--typing-rate", "0"},
      {"--seed", "-1"},    {"--loud", "1"},          {"--reaction-ms", "1-2-3"},
  };
  for (const auto& args : bad) {
    // Cleared on each pass so that a message left by the previous case cannot satisfy the check
    // below.
    error.clear();
    EXPECT_FALSE(parseOperatorOptions(args, &error).has_value()) << args[0];
    EXPECT_FALSE(error.empty());
  }
}

TEST(SimOperator, MissesExactlyTheShareAskedFor) {
  struct Case {
    double share;
    int prompts;
    int missed;
  } cases[] = {{0, 50, 0}, {0.3, 10, 3}, {0.5, 4, 2}, {1, 7, 7}, {0.34, 3, 1}, {0.3, 20, 6}};
  for (const auto& c : cases) {
    // The offset shifts which prompts are missed. With share 0.34 and 3 prompts, offset 0 gives
    // floor(1.02) = 1 miss, while offset 0.999 gives floor(2.019) = 2.
    for (const double offset : {0.0, 0.25, 0.5, 0.999}) {
      const MissPlan plan(c.share, offset);
      int missed = 0;
      // Prompts are numbered from 1, not 0.
      for (int k = 1; k <= c.prompts; ++k) missed += plan.misses(k) ? 1 : 0;
      // floor(n p + u) - floor(u): the share, give or take the one that the offset decides.
      EXPECT_GE(missed, static_cast<int>(c.share * c.prompts + 1e-9)) << c.share << " " << offset;
      EXPECT_LE(missed, static_cast<int>(c.share * c.prompts + 1e-9) + 1) << c.share << " " << offset;
      // When share times prompts is whole, the offset cannot alter the total: 0.3 of 10 is 3
      // misses for every offset tried. The 0.34 row is not whole, so it is held only to the bounds
      // above.
      if (c.share * c.prompts == static_cast<int>(c.share * c.prompts)) {
        EXPECT_EQ(missed, c.missed);
      }
    }
  }
}

TEST(SimOperator, HearsPromptsBeepsAndTheEnd) {
  // Case and a final full stop do not matter for "tap", but the whole text must match, so "tap
  // tap" is nothing. Typing time is in seconds, which turns "5 minutes" into 300.
  struct Case {
    const char* line;
    Heard::Kind kind;
    double typing;
  } cases[] = {
      {R"({"t_ns":5,"text":"tap","rate":220})", Heard::Kind::spokenTap, 0},
      {R"({"t_ns":5,"text":"Tap.","rate":220})", Heard::Kind::spokenTap, 0},
      {R"({"t_ns":5,"text":"Done.","rate":220})", Heard::Kind::done, 0},
      {R"({"t_ns":5,"text":"Phase two. Type normally for 45 seconds.","rate":220})", Heard::Kind::typePrompt, 45},
      {R"({"t_ns":5,"text":"Phase two. Type normally for 5 minutes.","rate":220})", Heard::Kind::typePrompt, 300},
      {R"({"t_ns":5,"text":"Phase one. 10 double taps.","rate":220})", Heard::Kind::nothing, 0},
      {R"({"t_ns":5,"text":"tap tap","rate":220})", Heard::Kind::nothing, 0},
      {R"(not json)", Heard::Kind::nothing, 0},
      {R"({"t_ns":5})", Heard::Kind::nothing, 0},
  };
  for (const auto& c : cases) {
    const Heard h = hearSpeechLine(c.line);
    EXPECT_EQ(h.kind, c.kind) << c.line;
    EXPECT_EQ(h.typingSeconds, c.typing) << c.line;
  }
  const Heard tap = hearSpeechLine(R"({"t_ns":1000,"text":"tap","rate":220})");
  EXPECT_EQ(tap.tNs, 1000);
  // One word at 220 words a minute lasts 60 / 220, about 0.27 seconds.
  EXPECT_NEAR(tap.speechSeconds, 60.0 / 220, 1e-12);

  const Heard beep = hearAudioLine(R"({"t_ns":42,"kind":"wav","bytes":6218,"duration_ms":70})");
  EXPECT_EQ(beep.kind, Heard::Kind::beep);
  EXPECT_EQ(beep.tNs, 42);
  EXPECT_EQ(hearAudioLine("{").kind, Heard::Kind::nothing);
}

TEST(SimSpeech, CountsWords) {
  EXPECT_EQ(spokenWordCount(""), 0);
  EXPECT_EQ(spokenWordCount("  tap  "), 1);
  EXPECT_EQ(spokenWordCount("Phase one. 10 double taps."), 5);
  EXPECT_DOUBLE_EQ(speakingSeconds("Phase one. 10 double taps.", 220), 5 * 60.0 / 220);
  // A rate of zero gives no duration instead of a division by zero.
  EXPECT_EQ(speakingSeconds("tap", 0), 0);
}

// Runs `say` with the given arguments and returns its exit code, or -1 if it could not be spawned
// or was ended by a signal.
int runSay(const TempDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {VESK_SIM_BINARY, "say"});
  // The pointers refer into the strings of args, so args must not change from here until the
  // spawn. The same holds for envText and envp below.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // This is the child's entire environment; nothing set in the test process reaches it.
  std::vector<std::string> envText = {"VESK_SIM_DIR=" + dir.path().string(), "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int st = 0;
  ::waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST(SimSpeech, SayNotesTheWordsAndTakesAsLongAsSayingThem) {
  TempDir dir;
  const auto before = std::chrono::steady_clock::now();
  ASSERT_EQ(runSay(dir, {"-r", "220", "Phase two. Type normally for 20 seconds."}), 0);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
  // Seven words at 220 a minute take about 1.91 seconds. Only the lower bound is checked, because
  // process start-up adds to the time.
  EXPECT_GE(took, 7 * 60.0 / 220);
  const std::string text = readFile(dir / "speech.jsonl");
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  // Parsing everything before the last newline also proves that one call wrote exactly one line,
  // since a second object would be a parse error.
  const auto line = json::parse(text.substr(0, text.size() - 1));
  EXPECT_EQ(line["text"], "Phase two. Type normally for 20 seconds.");
  EXPECT_EQ(line["rate"], 220);
  EXPECT_TRUE(line["t_ns"].is_number_integer());
  // Looked up in the raw text because reading values by key would not show that t_ns comes first.
  EXPECT_EQ(text.find("{\"t_ns\":"), 0u);

  ASSERT_EQ(runSay(dir, {"several", "words", "joined"}), 0);
  // Separate arguments are joined with single spaces, and without -r the rate noted is 175.
  EXPECT_NE(readFile(dir / "speech.jsonl").find("\"text\":\"several words joined\",\"rate\":175}"), std::string::npos);

  // No words, -r without a value, a zero rate and a rate that is not a number are all usage
  // errors.
  for (const auto& bad : std::vector<std::vector<std::string>>{{}, {"-r"}, {"-r", "0", "x"}, {"-r", "fast", "x"}})
    EXPECT_EQ(runSay(dir, bad), 2);
}

}  // namespace
