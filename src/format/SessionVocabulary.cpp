/*
 * Maps the session enumerations to their stored texts and back, and answers small questions about
 * them. The rawValue switches are the single source of these texts: parsing compares the input
 * with rawValue of each listed case, so both directions agree without a second table. JSON reading
 * goes through decode(), which adds the error messages, and requiredEnum() puts the checks for a
 * missing or null key in front of it. A new enumerator needs its rawValue case and a place in the
 * matching array of cases.
 */
#include "format/SessionVocabulary.hpp"

#include <type_traits>

namespace vesk {
namespace json = platform::json;

// There is no default label, so a compiler that warns about unhandled enumerators can point at a
// forgotten case. The empty text after the switch is reached only by a value outside the
// enumeration.
std::string_view rawValue(Category c) noexcept {
  switch (c) {
    case Category::tapPalmrest: return "tap_palmrest";
    case Category::tapDeck: return "tap_deck";
    case Category::tapBottom: return "tap_bottom";
    case Category::typing: return "typing";
    case Category::trackpad: return "trackpad";
    case Category::confoundMug: return "confound_mug";
    case Category::confoundLid: return "confound_lid";
    case Category::confoundPhone: return "confound_phone";
    case Category::confoundMusic: return "confound_music";
    case Category::confoundFootfall: return "confound_footfall";
    case Category::confoundHandling: return "confound_handling";
    case Category::idle: return "idle";
  }
  return "";
}

std::string_view rawValue(Surface s) noexcept {
  switch (s) {
    case Surface::desk: return "desk";
    case Surface::soft: return "soft";
    case Surface::lap: return "lap";
  }
  return "";
}

std::string_view rawValue(Split s) noexcept {
  switch (s) {
    case Split::train: return "train";
    case Split::test: return "test";
  }
  return "";
}

std::string_view rawValue(TapIntent t) noexcept {
  switch (t) {
    case TapIntent::single: return "single";
    case TapIntent::doubles: return "double";
    case TapIntent::triple: return "triple";
    case TapIntent::none: return "none";
  }
  return "";
}

std::string_view rawValue(LabelConfidence c) noexcept {
  switch (c) {
    case LabelConfidence::promptWindow: return "prompt_window";
    case LabelConfidence::autoRefined: return "auto_refined";
    case LabelConfidence::humanVerified: return "human_verified";
  }
  return "";
}

namespace {

// Tries the cases in order and returns the first whose raw value equals the text. The scan is
// linear, which is cheap for at most twelve cases, and the comparison allocates nothing, in
// keeping with noexcept.
template <class E, std::size_t N>
std::optional<E> fromRaw(std::string_view text, const std::array<E, N>& cases) noexcept {
  for (E e : cases)
    if (rawValue(e) == text) return e;
  return std::nullopt;
}

// These lists drive parsing only. An enumerator left out here would still be written by to_json
// but refused when read back.
constexpr std::array<Split, 2> allSplits = {Split::train, Split::test};
constexpr std::array<TapIntent, 4> allTapIntents = {TapIntent::single, TapIntent::doubles,
                                                    TapIntent::triple, TapIntent::none};
constexpr std::array<LabelConfidence, 3> allConfidences = {
    LabelConfidence::promptWindow, LabelConfidence::autoRefined, LabelConfidence::humanVerified};

template <class E>
std::optional<E> parseRaw(std::string_view text) noexcept {
  // Picks the array that belongs to E at compile time. LabelConfidence takes the final else, so a
  // further enumeration needs its own branch ahead of it.
  if constexpr (std::is_same_v<E, Category>) return fromRaw(text, allCategories);
  else if constexpr (std::is_same_v<E, Surface>) return fromRaw(text, allSurfaces);
  else if constexpr (std::is_same_v<E, Split>) return fromRaw(text, allSplits);
  else if constexpr (std::is_same_v<E, TapIntent>) return fromRaw(text, allTapIntents);
  else return fromRaw(text, allConfidences);
}

// `what` names the value in the error, so the text "sofa" read as a surface under that key fails
// with: surface: unknown value "sofa".
template <class E>
E decode(const json::Value& j, std::string_view what) {
  const auto text = json::as<std::string>(j, what);
  const auto value = parseRaw<E>(text);
  if (!value) throw json::ReadError(std::string(what) + ": unknown value \"" + text + "\"");
  return *value;
}

}  // namespace

std::optional<Category> categoryFromRawValue(std::string_view text) noexcept { return parseRaw<Category>(text); }
std::optional<Surface> surfaceFromRawValue(std::string_view text) noexcept { return parseRaw<Surface>(text); }
std::optional<Split> splitFromRawValue(std::string_view text) noexcept { return parseRaw<Split>(text); }
std::optional<TapIntent> tapIntentFromRawValue(std::string_view text) noexcept { return parseRaw<TapIntent>(text); }
std::optional<LabelConfidence> labelConfidenceFromRawValue(std::string_view text) noexcept {
  return parseRaw<LabelConfidence>(text);
}

std::string_view title(Category c) noexcept {
  switch (c) {
    case Category::tapPalmrest: return "double-taps on the palm rest";
    case Category::tapDeck: return "double-taps on the keyboard deck";
    case Category::tapBottom: return "double-taps on the bottom case";
    case Category::typing: return "continuous typing";
    case Category::trackpad: return "trackpad clicks and hard taps";
    case Category::confoundMug: return "setting a mug down";
    case Category::confoundLid: return "hard key presses and lid nudges";
    case Category::confoundPhone: return "phone buzzing on the desk";
    case Category::confoundMusic: return "bass-heavy music through the desk";
    case Category::confoundFootfall: return "footfall on a timber floor";
    case Category::confoundHandling: return "repositioning, lifting, cables";
    case Category::idle: return "machine untouched";
  }
  return "";
}

std::string_view title(Surface s) noexcept {
  switch (s) {
    case Surface::desk: return "hard desk";
    case Surface::soft: return "soft surface (bed or cushion)";
    case Surface::lap: return "on the lap";
  }
  return "";
}

// Relies on the declaration order of Category: the three tap cases come first with values 0 to 2,
// and typing is 3. Inserting or moving an enumerator among them changes the answer.
bool isTapCategory(Category c) noexcept { return static_cast<int>(c) < 3; }

// Decided by the stored text, not the enumerator's position, so a new confound case is recognised
// as soon as its raw value has the prefix.
bool isConfound(Category c) noexcept { return rawValue(c).starts_with("confound_"); }

// `none` implies no count at all, which callers must keep apart from a count of zero.
std::optional<std::int64_t> impliedTapCount(TapIntent t) noexcept {
  switch (t) {
    case TapIntent::single: return 1;
    case TapIntent::doubles: return 2;
    case TapIntent::triple: return 3;
    case TapIntent::none: return std::nullopt;
  }
  return std::nullopt;
}

// Inverse of impliedTapCount for 1 to 3. Any other count, such as 0, 4 or a negative one, becomes
// `none`, so the original number cannot be recovered from the result.
TapIntent tapIntentForTapCount(std::int64_t count) noexcept {
  switch (count) {
    case 1: return TapIntent::single;
    case 2: return TapIntent::doubles;
    case 3: return TapIntent::triple;
    default: return TapIntent::none;
  }
}

Split splitForRecordingRoot(const std::filesystem::path& root) {
  // Normalising works on the text alone and does not follow symbolic links. "x/holdout/.." becomes
  // "x/", whose directory name is "x", and so gives train.
  std::filesystem::path p = root.lexically_normal();
  // A normalised directory path may still end in a separator ("x/holdout/"), which leaves
  // the file name empty; the directory's own name is then the parent's file name.
  if (p.filename().empty() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
  // The match is exact and case-sensitive; "Holdout", an empty path and the root directory all
  // give train.
  return p.filename() == "holdout" ? Split::test : Split::train;
}

void to_json(json::Value& j, Category v) { j = std::string(rawValue(v)); }
void to_json(json::Value& j, Surface v) { j = std::string(rawValue(v)); }
void to_json(json::Value& j, Split v) { j = std::string(rawValue(v)); }
void to_json(json::Value& j, TapIntent v) { j = std::string(rawValue(v)); }
void to_json(json::Value& j, LabelConfidence v) { j = std::string(rawValue(v)); }
// These overloads receive only the value, not its key, so the name used in errors is fixed here.
// requiredEnum passes the real key instead.
void from_json(const json::Value& j, Category& v) { v = decode<Category>(j, "category"); }
void from_json(const json::Value& j, Surface& v) { v = decode<Surface>(j, "surface"); }
void from_json(const json::Value& j, Split& v) { v = decode<Split>(j, "split"); }
void from_json(const json::Value& j, TapIntent& v) { v = decode<TapIntent>(j, "intent"); }
void from_json(const json::Value& j, LabelConfidence& v) { v = decode<LabelConfidence>(j, "confidence"); }

// Missing, null and unknown values get separate messages, each starting with the key. Null is
// caught before decode() so that it is not reported as a wrong type.
template <class E>
E requiredEnum(const json::Value& obj, std::string_view key) {
  const json::Value* m = json::member(obj, key);
  if (m == nullptr) throw json::ReadError(std::string(key) + ": missing");
  if (m->is_null()) throw json::ReadError(std::string(key) + ": null");
  return decode<E>(*m, key);
}

// The template's body is visible only in this source file, so other files can link against just
// the instantiations listed here. A new enumeration needs its own line.
template Category requiredEnum<Category>(const json::Value&, std::string_view);
template Surface requiredEnum<Surface>(const json::Value&, std::string_view);
template Split requiredEnum<Split>(const json::Value&, std::string_view);
template TapIntent requiredEnum<TapIntent>(const json::Value&, std::string_view);
template LabelConfidence requiredEnum<LabelConfidence>(const json::Value&, std::string_view);

}  // namespace vesk
