/*
 * Acts out one spoken sentence as a process. runSimSay checks its arguments, appends one line to
 * speech.jsonl and then sleeps for the time speakingSeconds works out from the word count and the
 * rate. The line goes out before the sleep, so whoever follows the journal can react while the
 * caller is still waiting.
 */
#include "sim/SimSpeech.hpp"

#include <chrono>
#include <cmath>
#include <iostream>
#include <thread>

#include "platform/Json.hpp"
#include "platform/MachTime.hpp"
#include "platform/Numbers.hpp"
#include "sim/SimJournal.hpp"

namespace vesk::platform {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

int usage(const std::string& why) {
  std::cerr << "vesk-sim: " << why << "\n"
            << "usage: vesk-sim say [-r RATE] TEXT...\n";
  std::cerr.flush();
  return 2;
}

}  // namespace

int spokenWordCount(std::string_view text) {
  int words = 0;
  bool inWord = false;
  for (char c : text) {
    if (isBlank(c)) {
      inWord = false;
    } else if (!inWord) {
      inWord = true;
      ++words;
    }
  }
  return words;
}

// Seven words at 175 words a minute take 7 * 60 / 175 = 2.4 seconds. The negated comparison also
// turns a NaN rate into 0, as it does zero and negative rates.
double speakingSeconds(std::string_view text, double wordsPerMinute) {
  if (!(wordsPerMinute > 0)) return 0;
  return spokenWordCount(text) * 60.0 / wordsPerMinute;
}

int runSimSay(const std::vector<std::string_view>& args) {
  double rate = defaultSpeechRate;
  std::size_t at = 0;
  if (at < args.size() && args[at] == "-r") {
    if (at + 1 >= args.size()) return usage("-r needs a rate in words a minute");
    const auto parsed = parseDouble(args[at + 1]);
    if (!parsed || !(*parsed > 0) || *parsed > 2000) return usage("the rate must be a number of words a minute from 1 to 2000");
    rate = *parsed;
    at += 2;
  }
  std::string text;
  for (; at < args.size(); ++at) {
    if (!text.empty()) text += ' ';
    text += args[at];
  }
  // Counts words rather than testing for an empty string, because a quoted argument of blanks
  // alone leaves text that is not empty.
  if (spokenWordCount(text) == 0) return usage("nothing to say");

  json::Ordered line;
  line["t_ns"] = static_cast<std::int64_t>(machAbsoluteTime());
  line["text"] = text;
  // A whole rate is written as an integer; the upper bound of 2000 keeps the cast in range.
  if (rate == std::floor(rate)) {
    line["rate"] = static_cast<std::int64_t>(rate);
  } else {
    line["rate"] = rate;
  }
  if (!appendSimJournalLine("speech.jsonl", json::dump(line))) {
    std::cerr << "vesk-sim: cannot write speech.jsonl in the simulation directory\n";
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(speakingSeconds(text, rate)));
  return 0;
}

}  // namespace vesk::platform
