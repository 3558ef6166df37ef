#pragma once
// Simulated Mac (src/sim): a stand-in for the person at the machine.
//
// `vesk-sim operator`: stands in for the person at the machine during an acceptance run. It
// follows audio.jsonl and speech.jsonl from the moment it starts; after each beep, or each
// spoken "tap", it double-taps the simulated case after a human reaction time; when it hears
// the phase-two prompt it types for the duration it was told; at "Done." it stops.
//
// Threading: a process of its own, one thread. The parsing and planning helpers are pure, so
// tests can check them without a machine.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::platform {

// A closed range of values to draw from uniformly; a single value when lo == hi.
struct DrawRange {
  double lo = 0;
  double hi = 0;
  bool operator==(const DrawRange&) const = default;
};

struct OperatorOptions {
  DrawRange reactionMs{250, 450};
  DrawRange tapG{0.07, 0.11};
  DrawRange gapMs{130, 170};
  double typingKeysPerSecond = 6;
  double missShare = 0;            // 0 ... 1 of the prompts go unanswered
  std::optional<std::uint64_t> seed;  // none: a fresh random seed
  bool operator==(const OperatorOptions&) const = default;
};

// The options after "operator", or nothing with one line of reason in `error`.
std::optional<OperatorOptions> parseOperatorOptions(const std::vector<std::string_view>& args, std::string* error);

// Which prompts go unanswered: exactly the share asked for, spread over the run. With share p
// and a start offset u in [0, 1), prompt k (from 1) is missed when floor(k p + u) exceeds
// floor((k - 1) p + u), so any n prompts in a row miss floor(n p) or one more of them.
class MissPlan {
 public:
  MissPlan(double share, double offset) : share_(share), offset_(offset) {}
  bool misses(std::int64_t prompt) const;

 private:
  double share_;
  double offset_;
};

// What the operator hears in one journal line.
struct Heard {
  enum class Kind { nothing, beep, spokenTap, typePrompt, done };
  Kind kind = Kind::nothing;
  std::int64_t tNs = 0;
  double speechSeconds = 0;  // how long the words take to say
  double typingSeconds = 0;  // typePrompt: how long it was asked to type
};

Heard hearAudioLine(std::string_view line);
Heard hearSpeechLine(std::string_view line);

// The duration in a prompt such as "Phase two. Type normally for 5 minutes.", in seconds.
std::optional<double> typingSecondsAsked(std::string_view text);

// `vesk-sim operator [options]` with the arguments after "operator"; the exit status.
int runSimOperator(const std::vector<std::string_view>& args);

}  // namespace vesk::platform
