/*
 * Plays the person at the simulated machine: it polls the two journals and answers beeps, a spoken
 * "tap" and requests to type with timed commands. A Follower yields new lines, hearAudioLine or
 * hearSpeechLine turns each into a Heard, and runSimOperator draws the random values and queues a
 * command with its due time. Each pass of the loop reads both journals first, then sends what is
 * due, until speech says "done".
 */
#include "sim/SimOperator.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>
#include <regex>
#include <thread>

#include "platform/Json.hpp"
#include "platform/MachTime.hpp"
#include "platform/Numbers.hpp"
#include "sim/SimCli.hpp"
#include "sim/SimMachine.hpp"
#include "sim/SimSpeech.hpp"

namespace vesk::platform {
namespace {

// Also bounds the timing: a due command waits for the next pass, so it can go out roughly this
// much late.
constexpr auto kPoll = std::chrono::milliseconds(10);
constexpr int kMaxKeysPerCommand = 10000;  // the `type` command's own limit

constexpr const char* kUsage =
    "usage: vesk-sim operator [--reaction-ms MIN[-MAX]] [--tap-g MIN[-MAX]] [--gap-ms MIN[-MAX]]\n"
    "                         [--typing-rate KEYS_PER_S] [--miss SHARE] [--seed N]";

// A single number serves as both ends, so "150" gives 150 to 150 and "100-250" gives 100 to 250.
// Reversed ends such as "250-100" are refused. The dash is searched from index 1 so that a leading
// minus stays part of the first number.
std::optional<DrawRange> parseRange(std::string_view text, double lo, double hi, bool loOpen) {
  std::string_view first = text, second = text;
  if (const auto dash = text.find('-', 1); dash != std::string_view::npos) {
    first = text.substr(0, dash);
    second = text.substr(dash + 1);
  }
  const auto a = parseDouble(first);
  const auto b = parseDouble(second);
  // With loOpen the lower bound itself is refused: a tap strength of 0 fails, while a reaction of
  // 0 ms passes.
  auto inside = [&](double v) { return (loOpen ? v > lo : v >= lo) && v <= hi; };
  if (!a || !b || !inside(*a) || !inside(*b) || *a > *b) return std::nullopt;
  return DrawRange{*a, *b};
}

std::string describe(const DrawRange& r, int decimals) {
  if (r.lo == r.hi) return formatFixed(r.lo, decimals);
  return formatFixed(r.lo, decimals) + "-" + formatFixed(r.hi, decimals);
}

// Follows one journal by name from a given offset; only whole lines come out.
class Follower {
 public:
  // With fromNow, text already in the journal is skipped. If the file does not exist yet, inode_
  // stays 0, so newLines takes the file as new once it appears and reads it from its start.
  Follower(std::string path, bool fromNow) : path_(std::move(path)) {
    struct stat st {};
    if (fromNow && ::stat(path_.c_str(), &st) == 0) {
      inode_ = st.st_ino;
      offset_ = st.st_size;
    }
  }

  std::vector<std::string> newLines() {
    std::vector<std::string> lines;
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) return lines;
    if (st.st_ino != inode_ || st.st_size < offset_) {  // replaced or cut short: from its start
      inode_ = st.st_ino;
      offset_ = 0;
      pending_.clear();
    }
    if (st.st_size == offset_) return lines;
    std::ifstream in(path_, std::ios::binary);
    in.seekg(offset_);
    // Sized from the stat above; anything appended since then is left for the next call. The
    // offset moves on by the bytes really read, so a short read loses nothing.
    std::string chunk(static_cast<std::size_t>(st.st_size - offset_), '\0');
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    chunk.resize(static_cast<std::size_t>(in.gcount()));
    offset_ += static_cast<off_t>(chunk.size());
    // Keeps an unfinished last line until its line feed arrives: "ab\ncd" yields "ab" and holds
    // "cd", and a later "e\n" completes "cde". offset_ already counts the held bytes.
    pending_ += chunk;
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending_.find('\n', start)) != std::string::npos; start = nl + 1)
      lines.push_back(pending_.substr(start, nl - start));
    pending_.erase(0, start);
    return lines;
  }

 private:
  std::string path_;
  ino_t inode_ = 0;
  off_t offset_ = 0;
  std::string pending_;
};

// Drops punctuation and case, so "Done." compares equal to "done". Inner blanks stay; only those
// at the ends are trimmed.
std::string normalisedWords(std::string_view text) {
  std::string out;
  for (char c : text) {
    // The character functions are undefined for negative values, which a plain char of UTF-8 text
    // can have.
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == ' ') out += static_cast<char>(std::tolower(u));
  }
  const auto b = out.find_first_not_of(' ');
  const auto e = out.find_last_not_of(' ');
  return b == std::string::npos ? std::string() : out.substr(b, e - b + 1);
}

std::optional<json::Value> objectIn(std::string_view line) {
  try {
    auto v = json::parse(line);
    if (v.is_object()) return v;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// Without an integer t_ns the time of reading stands in, and the reaction then counts from there.
// Both must be on the clock the main loop compares with.
std::int64_t timeOf(const json::Value& v) {
  const auto it = v.find("t_ns");
  if (it != v.end() && it->is_number_integer()) return it->get<std::int64_t>();
  return static_cast<std::int64_t>(machAbsoluteTime());
}

void say(const std::string& line) {
  std::cout << "operator: " << line << "\n";
  std::cout.flush();
}

// An answer waiting for its time on the machAbsoluteTime clock; the note is printed only once the
// command has been sent.
struct Scheduled {
  std::int64_t atNs;
  std::string command;
  std::string note;
};

}  // namespace

std::optional<OperatorOptions> parseOperatorOptions(const std::vector<std::string_view>& args, std::string* error) {
  OperatorOptions o;
  auto fail = [&](const std::string& why) -> std::optional<OperatorOptions> {
    if (error) *error = why;
    return std::nullopt;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view name = args[i];
    // Options come in pairs, and this is checked before the name, so an unknown last word is
    // reported as lacking a value. A repeated option overrides the earlier one.
    if (i + 1 >= args.size()) return fail(std::string(name) + " needs a value");
    const std::string_view value = args[++i];
    if (name == "--reaction-ms") {
      const auto r = parseRange(value, 0, 5000, false);
      if (!r) return fail("--reaction-ms takes milliseconds from 0 to 5000, as N or MIN-MAX");
      o.reactionMs = *r;
    } else if (name == "--tap-g") {
      const auto r = parseRange(value, 0, 16, true);
      if (!r) return fail("--tap-g takes a strength above 0 and at most 16 g, as A or MIN-MAX");
      o.tapG = *r;
    } else if (name == "--gap-ms") {
      const auto r = parseRange(value, 0, 10000, false);
      if (!r) return fail("--gap-ms takes milliseconds from 0 to 10000, as N or MIN-MAX");
      o.gapMs = *r;
    } else if (name == "--typing-rate") {
      const auto v = parseDouble(value);
      // Zero must stay out because the interval between keys is 1000 divided by this rate.
      if (!v || !(*v > 0) || *v > 100) return fail("--typing-rate takes keys a second, above 0 and at most 100");
      o.typingKeysPerSecond = *v;
    } else if (name == "--miss") {
      const auto v = parseDouble(value);
      if (!v || *v < 0 || *v > 1) return fail("--miss takes the share of prompts to miss, from 0 to 1");
      o.missShare = *v;
    } else if (name == "--seed") {
      const auto v = parseInteger<std::uint64_t>(value);
      if (!v) return fail("--seed takes a whole number");
      o.seed = *v;
    } else {
      return fail("unknown option \"" + std::string(name) + "\"");
    }
  }
  return o;
}

// A prompt is missed when the running sum k * share_ + offset_ passes a whole number, which
// spreads the misses evenly. With share 0.25 and offset 0.5 the sums are 0.75, 1.0, 1.25, 1.5,
// 1.75, 2.0, so prompts 2 and 6 are missed. Share 0 misses none.
bool MissPlan::misses(std::int64_t prompt) const {
  if (prompt < 1) return false;
  const double k = static_cast<double>(prompt);
  return std::floor(k * share_ + offset_) > std::floor((k - 1) * share_ + offset_);
}

// "Type for 30 seconds" gives 30 and "type anything for 1.5 minutes" gives 90. The word "type" has
// to come before the duration.
std::optional<double> typingSecondsAsked(std::string_view text) {
  static const std::regex pattern(R"(\btype\b.*\bfor ([0-9]+(\.[0-9]+)?) (second|seconds|minute|minutes)\b)",
                                  std::regex::icase);
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_search(text.begin(), text.end(), m, pattern)) return std::nullopt;
  const auto amount = parseDouble(std::string_view(&*m[1].first, static_cast<std::size_t>(m[1].length())));
  if (!amount) return std::nullopt;
  // The pattern ignores case, so the unit's first letter is lowered before it tells minutes from
  // seconds.
  const bool minutes = std::tolower(static_cast<unsigned char>(*m[3].first)) == 'm';
  return minutes ? *amount * 60 : *amount;
}

// Any JSON object counts as a beep, whatever else it holds; other lines leave the kind as
// constructed.
Heard hearAudioLine(std::string_view line) {
  Heard h;
  const auto v = objectIn(line);
  if (!v) return h;
  h.tNs = timeOf(*v);
  h.kind = Heard::Kind::beep;
  return h;
}

Heard hearSpeechLine(std::string_view line) {
  Heard h;
  const auto v = objectIn(line);
  if (!v) return h;
  const auto textIt = v->find("text");
  if (textIt == v->end() || !textIt->is_string()) return h;
  const std::string text = textIt->get<std::string>();
  double rate = defaultSpeechRate;
  // A missing, non-numeric or non-positive rate falls back to the default, as the speaking time is
  // worked out from it.
  if (const auto r = v->find("rate"); r != v->end() && r->is_number() && r->get<double>() > 0) rate = r->get<double>();
  h.tNs = timeOf(*v);
  h.speechSeconds = speakingSeconds(text, rate);
  const std::string words = normalisedWords(text);
  // The whole utterance has to be this one word; a longer sentence that mentions a tap is no
  // prompt.
  if (words == "tap") {
    h.kind = Heard::Kind::spokenTap;
  } else if (words == "done") {
    h.kind = Heard::Kind::done;
  } else if (const auto seconds = typingSecondsAsked(text)) {
    h.kind = Heard::Kind::typePrompt;
    h.typingSeconds = *seconds;
  }
  return h;
}

int runSimOperator(const std::vector<std::string_view>& args) {
  std::string error;
  const auto parsed = parseOperatorOptions(args, &error);
  if (!parsed) {
    std::cerr << "vesk-sim: " << error << "\n" << kUsage << "\n";
    return 2;
  }
  const OperatorOptions o = *parsed;
  // The seed is printed below even when drawn here, so a run can be repeated with --seed. That
  // holds only while the order of draws stays the same.
  const std::uint64_t seed = o.seed ? *o.seed : std::random_device{}();
  std::mt19937_64 rng(seed);
  auto draw = [&](const DrawRange& r) {
    // A fixed value takes nothing from rng, so turning a range into a single number shifts the
    // later draws under the same seed.
    return r.lo == r.hi ? r.lo : std::uniform_real_distribution<double>(r.lo, r.hi)(rng);
  };
  const MissPlan plan(o.missShare, std::uniform_real_distribution<double>(0.0, 1.0)(rng));

  const std::string dir = simDir().string();
  // Both journals are positioned before the listening message, so whatever is written after that
  // message is heard.
  Follower audio(dir + "/audio.jsonl", true);
  Follower speech(dir + "/speech.jsonl", true);
  say("listening in " + dir + " (reaction " + describe(o.reactionMs, 0) + " ms, taps " + describe(o.tapG, 3) +
      " g, gap " + describe(o.gapMs, 0) + " ms, typing " + formatFixed(o.typingKeysPerSecond, 1) +
      " keys/s, missing " + formatFixed(o.missShare * 100, 0) + " %, seed " + std::to_string(seed) + ")");

  std::vector<Scheduled> scheduled;
  std::int64_t prompts = 0;
  bool done = false;

  auto prompt = [&](const Heard& h, const char* what) {
    // Missed prompts count too, since MissPlan works on the running number; they return before
    // drawing any values.
    ++prompts;
    const std::string name = "prompt " + std::to_string(prompts) + " (" + what + ")";
    if (plan.misses(prompts)) {
      say(name + ": missed on purpose");
      return;
    }
    const double reaction = draw(o.reactionMs);
    const double g = draw(o.tapG);
    const double gap = draw(o.gapMs);
    // A beep is heard as it starts; a spoken word once it has been said.
    const std::int64_t heardAt = h.tNs + std::llround(h.speechSeconds * 1e9);
    // Times are in nanoseconds: a word logged at 5 s that takes 0.4 s to say, with a 300 ms
    // reaction, is answered at 5.7 s.
    scheduled.push_back({heardAt + std::llround(reaction * 1e6),
                         "tap count=2 gap_ms=" + formatFixed(gap, 0) + " g=" + formatFixed(g, 3),
                         name + ": double tap after " + formatFixed(reaction, 0) + " ms, " + formatFixed(g, 3) +
                             " g, " + formatFixed(gap, 0) + " ms apart"});
  };

  while (!done) {
    for (const auto& line : audio.newLines()) {
      const Heard h = hearAudioLine(line);
      if (h.kind == Heard::Kind::beep) prompt(h, "beep");
    }
    for (const auto& line : speech.newLines()) {
      const Heard h = hearSpeechLine(line);
      switch (h.kind) {
        case Heard::Kind::spokenTap: prompt(h, "spoken"); break;
        case Heard::Kind::typePrompt: {
          const double reaction = draw(o.reactionMs);
          const double interval = 1000.0 / o.typingKeysPerSecond;
          // One command covers the whole period, rounded up: 2.5 s at 3 keys a second is 7.5, so 8
          // keys. Clamping happens before the cast, so a very long request cannot overflow the
          // int.
          const auto keys = static_cast<int>(std::clamp<double>(std::ceil(h.typingSeconds * o.typingKeysPerSecond), 1,
                                                                kMaxKeysPerCommand));
          const std::int64_t heardAt = h.tNs + std::llround(h.speechSeconds * 1e9);
          scheduled.push_back({heardAt + std::llround(reaction * 1e6),
                               "type keys=" + std::to_string(keys) + " interval_ms=" + formatFixed(interval, 1),
                               "typing for " + formatFixed(h.typingSeconds, 0) + " s: " + std::to_string(keys) +
                                   " keys, " + formatFixed(interval, 0) + " ms apart"});
          break;
        }
        // Only sets the flag: the remaining lines and the answers already due are still handled in
        // this pass, while later ones are dropped.
        case Heard::Kind::done: done = true; break;
        case Heard::Kind::beep:
        case Heard::Kind::nothing: break;
      }
    }
    const auto now = static_cast<std::int64_t>(machAbsoluteTime());
    // The list is in order of hearing, not of due time, so every entry has to be looked at.
    for (auto it = scheduled.begin(); it != scheduled.end();) {
      if (it->atNs > now) {
        ++it;
        continue;
      }
      std::string why;
      if (sendSimCommand(it->command, &why)) {
        say(it->note);
      } else {
        std::cerr << "vesk-sim: operator: " << why << "\n";
        std::cerr.flush();
      }
      // Removed whether or not sending worked: a failed command is reported once and not tried
      // again.
      it = scheduled.erase(it);
    }
    if (!done) std::this_thread::sleep_for(kPoll);
  }
  say("heard \"Done.\", stopping");
  return 0;
}

}  // namespace vesk::platform
