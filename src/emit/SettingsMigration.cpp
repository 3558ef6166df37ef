#include "emit/SettingsMigration.hpp"

#include <array>
#include <string_view>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "platform/Text.hpp"

namespace vesk::SettingsMigration {
namespace {

// Upper-cases the first character (a whole grapheme, with the full case mapping).
std::string capitalized(const std::string& text) {
  const auto pieces = platform::text::graphemes(text);
  if (pieces.empty()) return text;
  auto first = icu::UnicodeString::fromUTF8(pieces.front());
  first.toUpper(icu::Locale::getRoot());
  std::string out;
  first.toUTF8String(out);
  out.append(text, pieces.front().size(), std::string::npos);
  return out;
}

// The timing fields coherence may change, and where each lives in a configuration.
struct TimingField {
  std::string_view name;
  std::int64_t DetectorConfig::*member;
};
constexpr std::array<TimingField, 5> timingFields{{
    {"maxInterTapNs", &DetectorConfig::maxInterTapNs},
    {"minInterTapNs", &DetectorConfig::minInterTapNs},
    {"confirmWindowNs", &DetectorConfig::confirmWindowNs},
    {"gateWindowNs", &DetectorConfig::gateWindowNs},
    {"refractoryNs", &DetectorConfig::refractoryNs},
}};

// A time for a note: milliseconds rounded to the nearest integer, halves away from zero (so
// 149,500,000 ns reads "150 ms", where coherence's own texts would truncate).
std::string ms(std::int64_t ns) {
  // Integer arithmetic: a double would lose the last digits of large values.
  std::int64_t whole = ns / 1'000'000;
  const std::int64_t rest = ns % 1'000'000;
  if (rest >= 500'000) ++whole;
  if (rest <= -500'000) --whole;
  return std::to_string(whole) + " ms";
}

}  // namespace

std::string Note::description() const { return field + ": was " + was + ", now " + now + ". " + why; }

Result migrate(const DetectorConfig& stored, const DetectorConfig& defaults) {
  DetectorConfig c = stored;
  std::vector<Note> notes;

  if (stored.gateWindowNs < minimumSafeGateNs) {
    notes.emplace_back("Gate window", ms(stored.gateWindowNs), ms(defaults.gateWindowNs),
                       "Below " + ms(minimumSafeGateNs) +
                           " the gate stops covering the gap between keystrokes, so typing can fire a tap. "
                           "Raised to the current default.");
    c.gateWindowNs = defaults.gateWindowNs;
  }

  // Coherence would narrow the maximum gap to the confirm window; widening the window keeps
  // the spacing the user had.
  if (stored.confirmWindowNs < stored.maxInterTapNs && stored.confirmWindowNs < defaults.confirmWindowNs) {
    notes.emplace_back("Confirm window", ms(stored.confirmWindowNs), ms(defaults.confirmWindowNs),
                       "Your tap spacing of " + ms(stored.maxInterTapNs) +
                           " was wider than the confirm window, which the detector has to clamp. "
                           "Widening the window instead keeps more of the spacing you had.");
    c.confirmWindowNs = defaults.confirmWindowNs;
  }

  const auto issues = c.coherenceIssues();
  if (!issues.empty()) {
    const DetectorConfig r = c.madeCoherent();
    for (const auto& issue : issues) {
      std::string was = "adjusted";
      std::string now = "adjusted";
      for (const auto& t : timingFields) {
        if (issue.field == t.name) {
          was = ms(c.*t.member);
          now = ms(r.*t.member);
        }
      }
      std::string why = issue.reason.empty() ? std::string() : capitalized(issue.reason) + ".";
      notes.emplace_back(DetectorConfig::fieldLabel(issue.field), std::move(was), std::move(now), std::move(why));
    }
    c = r;
  }
  return Result{c, std::move(notes)};
}

}  // namespace vesk::SettingsMigration
