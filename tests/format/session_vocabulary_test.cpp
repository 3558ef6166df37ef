/*
 * Checks the fixed vocabularies used in recordings: their text forms, the category flags, the link
 * between tap counts and intents, and the split implied by a recording path. Looking up unknown
 * text gives an empty optional, while reading it from JSON throws, so the two routes need
 * different handling by callers.
 */
#include <gtest/gtest.h>

#include "format/SessionVocabulary.hpp"

namespace vesk {
namespace {
namespace json = platform::json;

TEST(SessionVocabulary, RawValuesRoundTripForEveryCase) {
  // Runs over the table itself, so a category added there is covered without a change here.
  for (Category c : allCategories) EXPECT_EQ(categoryFromRawValue(rawValue(c)), c);
  for (Surface s : allSurfaces) EXPECT_EQ(surfaceFromRawValue(rawValue(s)), s);
  EXPECT_EQ(splitFromRawValue("train"), Split::train);
  EXPECT_EQ(splitFromRawValue("test"), Split::test);
  EXPECT_EQ(tapIntentFromRawValue("double"), TapIntent::doubles);
  EXPECT_EQ(labelConfidenceFromRawValue("human_verified"), LabelConfidence::humanVerified);
  EXPECT_EQ(rawValue(LabelConfidence::promptWindow), "prompt_window");
  EXPECT_EQ(rawValue(LabelConfidence::autoRefined), "auto_refined");
}

TEST(SessionVocabulary, RawValueMatchIsExact) {
  EXPECT_EQ(categoryFromRawValue("confound_footfall"), Category::confoundFootfall);
  // Nothing is normalised before the lookup: neither case, surrounding spaces nor a hyphen in
  // place of an underscore.
  for (const char* text : {"Confound_footfall", "CONFOUND_FOOTFALL", " confound_footfall", "confound_footfall ",
                           "confound-footfall", ""})
    EXPECT_EQ(categoryFromRawValue(text), std::nullopt) << text;
  EXPECT_EQ(surfaceFromRawValue("Desk"), std::nullopt);
  EXPECT_EQ(splitFromRawValue("holdout"), std::nullopt);
}

TEST(SessionVocabulary, CategoryTableOrderAndFlags) {
  ASSERT_EQ(allCategories.size(), 12u);
  EXPECT_EQ(allCategories.front(), Category::tapPalmrest);
  EXPECT_EQ(allCategories.back(), Category::idle);
  // The flags are added up as 0 or 1. Of the 12 categories 3 are taps and 6 are confounds, and
  // since no category may be both, 3 are neither: typing, trackpad and idle.
  int taps = 0, confounds = 0;
  for (Category c : allCategories) {
    taps += isTapCategory(c);
    confounds += isConfound(c);
    EXPECT_FALSE(isTapCategory(c) && isConfound(c));
  }
  EXPECT_EQ(taps, 3);
  EXPECT_EQ(confounds, 6);
  for (Category c : {Category::idle, Category::typing, Category::trackpad, Category::tapDeck})
    EXPECT_FALSE(isConfound(c));
  EXPECT_FALSE(isTapCategory(Category::trackpad));
  EXPECT_EQ(title(Category::confoundHandling), "repositioning, lifting, cables");
  EXPECT_EQ(title(Category::tapBottom), "double-taps on the bottom case");
}

TEST(SessionVocabulary, SurfacesInDeclarationOrder) {
  ASSERT_EQ(allSurfaces.size(), 3u);
  EXPECT_EQ(rawValue(allSurfaces[0]), "desk");
  EXPECT_EQ(rawValue(allSurfaces[1]), "soft");
  EXPECT_EQ(rawValue(allSurfaces[2]), "lap");
  EXPECT_EQ(title(Surface::soft), "soft surface (bed or cushion)");
}

TEST(SessionVocabulary, TapIntentCounts) {
  // Counts outside 1 to 3 mean no intent; 4 is not treated as a triple.
  for (std::int64_t n : {0, -1, 4, 1000}) EXPECT_EQ(tapIntentForTapCount(n), TapIntent::none) << n;
  EXPECT_EQ(tapIntentForTapCount(2), TapIntent::doubles);
  EXPECT_EQ(impliedTapCount(TapIntent::none), std::nullopt);
  // TapIntent::none is left out because it implies no count, and dereferencing its empty optional
  // would be undefined.
  for (TapIntent t : {TapIntent::single, TapIntent::doubles, TapIntent::triple})
    EXPECT_EQ(tapIntentForTapCount(*impliedTapCount(t)), t);
}

TEST(SessionVocabulary, JsonFormIsTheRawValueString) {
  json::Value j = Category::confoundMug;
  EXPECT_EQ(j, "confound_mug");
  EXPECT_EQ(j.get<Category>(), Category::confoundMug);
  // An unknown word and a value that is not a string fail with the same error type.
  EXPECT_THROW((void)json::Value("mug").get<Category>(), json::ReadError);
  EXPECT_THROW((void)json::Value(3).get<Surface>(), json::ReadError);
  const json::Value obj = {{"confidence", "guessed"}};
  EXPECT_THROW((void)requiredEnum<LabelConfidence>(obj, "confidence"), json::ReadError);
  EXPECT_THROW((void)requiredEnum<LabelConfidence>(json::Value{{"confidence", nullptr}}, "confidence"),
               json::ReadError);
}

TEST(SessionVocabulary, SplitOfARecordingRootUsesTheNormalisedPath) {
  // The last component of the normalised path decides, and it must be exactly "holdout". A
  // trailing slash or "/." changes nothing, "x/holdout/.." reduces to x and gives train, and a
  // directory below holdout is train as well.
  struct Case {
    const char* root;
    Split split;
  } cases[] = {
      {"x/holdout", Split::test},      {"x/holdout/", Split::test},       {"x/holdout/.", Split::test},
      {"/data/raw/holdout//", Split::test}, {"holdout", Split::test},    {"x/holdout/..", Split::train},
      {"x/Holdout", Split::train},     {"x/holdouts", Split::train},      {"/", Split::train},
      {"x/holdout/y", Split::train},   {"", Split::train},
  };
  for (const auto& c : cases) EXPECT_EQ(splitForRecordingRoot(c.root), c.split) << c.root;
}

}  // namespace
}  // namespace vesk
