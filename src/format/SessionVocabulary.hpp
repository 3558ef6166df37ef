#pragma once
// The closed vocabularies of a recording session. Every case is stored in every file by its
// raw value, so these texts are part of the on-disk format and must never change.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Json.hpp"

namespace vesk {

enum class Category : std::uint8_t {
  tapPalmrest,
  tapDeck,
  tapBottom,
  typing,
  trackpad,
  confoundMug,
  confoundLid,
  confoundPhone,
  confoundMusic,
  confoundFootfall,
  confoundHandling,
  idle,
};

enum class Surface : std::uint8_t { desk, soft, lap };

enum class Split : std::uint8_t { train, test };

// `doubles` stands for the double tap: `double` itself is a keyword.
enum class TapIntent : std::uint8_t { single, doubles, triple, none };

enum class LabelConfidence : std::uint8_t { promptWindow, autoRefined, humanVerified };

inline constexpr std::array<Category, 12> allCategories = {
    Category::tapPalmrest,   Category::tapDeck,          Category::tapBottom,
    Category::typing,        Category::trackpad,         Category::confoundMug,
    Category::confoundLid,   Category::confoundPhone,    Category::confoundMusic,
    Category::confoundFootfall, Category::confoundHandling, Category::idle,
};

inline constexpr std::array<Surface, 3> allSurfaces = {Surface::desk, Surface::soft, Surface::lap};

std::string_view rawValue(Category c) noexcept;
std::string_view rawValue(Surface s) noexcept;
std::string_view rawValue(Split s) noexcept;
std::string_view rawValue(TapIntent t) noexcept;
std::string_view rawValue(LabelConfidence c) noexcept;

// Exact, case-sensitive matches of a raw value; no value for any other text.
std::optional<Category> categoryFromRawValue(std::string_view text) noexcept;
std::optional<Surface> surfaceFromRawValue(std::string_view text) noexcept;
std::optional<Split> splitFromRawValue(std::string_view text) noexcept;
std::optional<TapIntent> tapIntentFromRawValue(std::string_view text) noexcept;
std::optional<LabelConfidence> labelConfidenceFromRawValue(std::string_view text) noexcept;

// Human phrases, written into a session's notes and the acceptance run's prompts.
std::string_view title(Category c) noexcept;
std::string_view title(Surface s) noexcept;

bool isTapCategory(Category c) noexcept;
bool isConfound(Category c) noexcept;

std::optional<std::int64_t> impliedTapCount(TapIntent t) noexcept;
TapIntent tapIntentForTapCount(std::int64_t count) noexcept;

// The corpus split that a recording root stands for: a root whose last component is
// "holdout" holds test sessions. The path is normalised first, so "x/holdout/" and
// "x/holdout/." count as holdout while "x/holdout/.." does not.
Split splitForRecordingRoot(const std::filesystem::path& root);

// JSON form: the raw value as a string. Reading refuses a non-string and an unknown text.
void to_json(platform::json::Value& j, Category v);
void to_json(platform::json::Value& j, Surface v);
void to_json(platform::json::Value& j, Split v);
void to_json(platform::json::Value& j, TapIntent v);
void to_json(platform::json::Value& j, LabelConfidence v);
void from_json(const platform::json::Value& j, Category& v);
void from_json(const platform::json::Value& j, Surface& v);
void from_json(const platform::json::Value& j, Split& v);
void from_json(const platform::json::Value& j, TapIntent& v);
void from_json(const platform::json::Value& j, LabelConfidence& v);

// The enumeration stored under `key` of `obj`: present, a string, and a known raw value.
template <class E>
E requiredEnum(const platform::json::Value& obj, std::string_view key);

}  // namespace vesk
