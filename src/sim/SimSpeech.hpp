#pragma once
// Simulated Mac (src/sim): stands in for the speech tool.
//
// `vesk-sim say`: the simulated machine's speech tool. It speaks by writing what it says to
// speech.jsonl ({"t_ns":…,"text":"…","rate":220}, t_ns on the monotonic clock, when speaking
// starts) and then takes as long as the words would take to say at that rate, so that a
// caller waiting for it waits as it would for a real voice.
//
// Threading: a process of its own; the helpers are pure.
#include <string>
#include <string_view>
#include <vector>

namespace vesk::platform {

// The rate of speech when none is given, in words a minute.
inline constexpr double defaultSpeechRate = 175;

// Blank-separated words in `text`.
int spokenWordCount(std::string_view text);
// Seconds that `text` takes to say at `wordsPerMinute`.
double speakingSeconds(std::string_view text, double wordsPerMinute);

// `vesk-sim say [-r RATE] TEXT…` with the arguments after "say"; the exit status (2 and one line
// on standard error for bad input).
int runSimSay(const std::vector<std::string_view>& args);

}  // namespace vesk::platform
