/*
 * Pins down how a single action and a table of actions keyed by count behave in memory and as
 * JSON. An action is a hotkey, a named shortcut or nothing; the table holds actions by integer
 * count and treats nothing as the absence of an entry. The tests go from properties and equality
 * to encoding, then to decoding with its errors, and end with the restore step, which picks among
 * three stored forms. Expected JSON is compared as exact text, so key order and omitted fields are
 * part of what is fixed here.
 */
#include "emit/VeskAction.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

namespace vesk {
namespace {

using Kind = VeskAction::Kind;
// Its text form is Ctrl+Opt+Cmd+; in JSON and ⌃⌥⌘; in a summary, as the tests below spell out.
const HotkeySpec kDefault = HotkeySpec::recommendedDefault();

TEST(VeskAction, DerivedProperties) {
  const auto hk = VeskAction::hotkey(kDefault);
  EXPECT_EQ(hk.kind(), Kind::hotkey);
  EXPECT_EQ(hk.hotkeySpec(), kDefault);
  // An accessor that belongs to another kind gives no value instead of failing.
  EXPECT_EQ(hk.shortcutName(), std::nullopt);
  EXPECT_EQ(hk.summary(), "⌃⌥⌘;");
  EXPECT_TRUE(hk.isRunnable());

  const auto sc = VeskAction::shortcut("Lights", true);
  EXPECT_EQ(sc.shortcutName(), "Lights");
  EXPECT_TRUE(sc.shortcutWasListedWhenBound());
  EXPECT_EQ(sc.summary(), "Lights");
  EXPECT_TRUE(sc.isRunnable());

  // Only the empty name gets the placeholder text. A name of blanks is shown as it stands, though
  // neither of them can run.
  EXPECT_EQ(VeskAction::shortcut("", false).summary(), "no Shortcut chosen");
  EXPECT_FALSE(VeskAction::shortcut("", false).isRunnable());
  EXPECT_EQ(VeskAction::shortcut("  ", false).summary(), "  ");
  EXPECT_FALSE(VeskAction::shortcut("  ", false).isRunnable());
  EXPECT_FALSE(VeskAction::shortcut("\t\u00a0", false).isRunnable());
  EXPECT_TRUE(VeskAction::shortcut("\n", false).isRunnable());  // line breaks are not blanks

  EXPECT_EQ(VeskAction::none().summary(), "nothing");
  EXPECT_FALSE(VeskAction::none().isRunnable());
  EXPECT_FALSE(VeskAction::none().shortcutWasListedWhenBound());
}

TEST(VeskAction, KindsAndEquality) {
  EXPECT_EQ(VeskAction::allKinds(), (std::vector<Kind>{Kind::hotkey, Kind::shortcut, Kind::none}));
  EXPECT_EQ(VeskAction::rawValue(Kind::shortcut), "shortcut");
  EXPECT_EQ(VeskAction::kindFromRawValue("none"), Kind::none);
  // Raw values are matched with their case.
  EXPECT_EQ(VeskAction::kindFromRawValue("Hotkey"), std::nullopt);

  // The listed flag takes part in equality, so two actions with the same name can still differ.
  EXPECT_NE(VeskAction::shortcut("a", true), VeskAction::shortcut("a", false));
  EXPECT_NE(VeskAction::shortcut("a", false), VeskAction::shortcut("b", false));
  EXPECT_EQ(VeskAction::hotkey(kDefault), VeskAction::hotkey(kDefault));
  EXPECT_NE(VeskAction::hotkey(kDefault), VeskAction::none());
  std::unordered_set<VeskAction> set = {VeskAction::none(), VeskAction::hotkey(kDefault), VeskAction::shortcut("a", true),
                                        VeskAction::shortcut("a", true)};
  // Four actions go in and the two equal shortcuts fall together, which needs the hash to agree
  // with equality.
  EXPECT_EQ(set.size(), 3u);
}

TEST(VeskAction, JsonForms) {
  EXPECT_EQ(VeskAction::hotkey(kDefault).encoded(), R"({"kind":"hotkey","hotkey":"Ctrl+Opt+Cmd+;"})");
  EXPECT_EQ(VeskAction::shortcut("Lights", true).encoded(), R"({"kind":"shortcut","name":"Lights","wasListed":true})");
  // A false flag is left out of the JSON and reads back as false, while the blanks around the name
  // are kept.
  EXPECT_EQ(VeskAction::shortcut(" x ", false).encoded(), R"({"kind":"shortcut","name":" x "})");
  EXPECT_EQ(VeskAction::none().encoded(), R"({"kind":"none"})");
  for (const auto& a : {VeskAction::hotkey(kDefault), VeskAction::shortcut("", false), VeskAction::shortcut("L", true),
                        VeskAction::none()})
    EXPECT_EQ(VeskAction::decode(a.encoded()), a) << a.encoded();

  // Unknown keys are ignored; "kind" may come anywhere.
  EXPECT_EQ(VeskAction::decode(R"({"extra":1,"name":"n","kind":"shortcut","wasListed":false})"),
            VeskAction::shortcut("n", false));
  // Fields of another kind are not looked at, so an unparsable hotkey does no harm here.
  EXPECT_EQ(VeskAction::decode(R"({"kind":"none","hotkey":"garbage"})"), VeskAction::none());
  // A bare string is the legacy form and reads as a hotkey.
  EXPECT_EQ(VeskAction::decode(R"("Ctrl+Opt+Cmd+;")"), VeskAction::hotkey(kDefault));
}

TEST(VeskAction, DecodingFailures) {
  struct Case {
    const char* json;
    DecodingError::Kind kind;
    // Only the start of the description is compared, so the text after it may vary.
    const char* descriptionStart;
  };
  // The error kind separates cases that look alike: a missing name is keyNotFound but a null one
  // is valueNotFound, and an unknown kind string is dataCorrupted but a number in its place is
  // typeMismatch.
  const std::vector<Case> cases = {
      {R"("Ctrl+")", DecodingError::Kind::dataCorrupted,
       "not a legacy hotkey action: \"Ctrl+\" is not a valid hotkey: no key after the modifiers."},
      {"5", DecodingError::Kind::typeMismatch, "Expected to decode"},
      {"[]", DecodingError::Kind::typeMismatch, "Expected to decode"},
      {"{}", DecodingError::Kind::keyNotFound, "No value associated with key \"kind\""},
      {R"({"kind":"macro"})", DecodingError::Kind::dataCorrupted, "Cannot initialize Kind"},
      {R"({"kind":7})", DecodingError::Kind::typeMismatch, "Expected to decode"},
      {R"({"kind":"hotkey"})", DecodingError::Kind::keyNotFound, "No value associated with key \"hotkey\""},
      {R"({"kind":"hotkey","hotkey":"Ctrl+"})", DecodingError::Kind::dataCorrupted, "not a hotkey: "},
      {R"({"kind":"hotkey","hotkey":41})", DecodingError::Kind::typeMismatch, "Expected to decode"},
      {R"({"kind":"shortcut"})", DecodingError::Kind::keyNotFound, "No value associated with key \"name\""},
      {R"({"kind":"shortcut","name":null})", DecodingError::Kind::valueNotFound, "Expected String"},
      {R"({"kind":"shortcut","name":"a","wasListed":1})", DecodingError::Kind::typeMismatch, "Expected to decode"},
      {"{", DecodingError::Kind::dataCorrupted, "The given data was not valid JSON."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    try {
      VeskAction::decode(c.json);
      // Without this line a decode that wrongly succeeds would pass unnoticed.
      ADD_FAILURE() << "decoded";
    } catch (const DecodingError& e) {
      EXPECT_EQ(e.kind(), c.kind);
      // Searching backwards from position 0 can only match at the very start, so this is a prefix
      // test.
      EXPECT_EQ(e.description().rfind(c.descriptionStart, 0), 0u) << e.description();
    }
  }
  // A null "wasListed" reads as absent.
  EXPECT_EQ(VeskAction::decode(R"({"kind":"shortcut","name":"a","wasListed":null})"), VeskAction::shortcut("a", false));
}

TEST(ActionBindings, DefaultsAndSubscript) {
  const auto d = ActionBindings::defaults();
  EXPECT_EQ(d.boundCounts(), (std::vector<std::int64_t>{2}));
  EXPECT_EQ(d[2], VeskAction::hotkey(kDefault));
  // Looking up an unbound count gives the none action, so callers need no separate check for
  // presence.
  EXPECT_EQ(d[1], VeskAction::none());
  EXPECT_EQ(d.encoded(), R"({"2":{"kind":"hotkey","hotkey":"Ctrl+Opt+Cmd+;"}})");
  // The order is part of the result: the wired counts start with 2, the representable ones ascend.
  EXPECT_EQ(ActionBindings::wiredCounts(), (std::vector<std::int64_t>{2, 1, 3}));
  EXPECT_EQ(ActionBindings::representableCounts(), (std::vector<std::int64_t>{1, 2, 3}));

  // The constructor drops none actions just as set does, so count 1 does not appear among the
  // bound counts.
  ActionBindings b({{1, VeskAction::none()}, {3, VeskAction::shortcut("b", false)}, {1 + 1, VeskAction::hotkey(kDefault)}});
  EXPECT_EQ(b.boundCounts(), (std::vector<std::int64_t>{2, 3}));
  // Setting none removes the entry.
  b.set(2, VeskAction::none());
  EXPECT_EQ(b.boundCounts(), (std::vector<std::int64_t>{3}));
  b.set(1, VeskAction::none());  // unbound: no effect
  b.set(1, VeskAction::shortcut("a", true));
  // A count outside the representable ones is stored and encoded all the same. Key code 0 with
  // command is the hotkey written as Cmd+A.
  b.set(5, VeskAction::hotkey(HotkeySpec(0, HotkeyModifiers::command)));
  EXPECT_EQ(b.boundCounts(), (std::vector<std::int64_t>{1, 3, 5}));
  // Both this list and the encoded text follow ascending counts, not the order of the calls: 1 was
  // set after 3 and still comes first.
  EXPECT_EQ(b.shortcutBindings(), (std::vector<ShortcutBinding>{{1, "a", true}, {3, "b", false}}));
  EXPECT_EQ(b.hotkeySpecs(), (std::vector<HotkeySpec>{HotkeySpec(0, HotkeyModifiers::command)}));
  EXPECT_EQ(b.encoded(),
            R"({"1":{"kind":"shortcut","name":"a","wasListed":true},"3":{"kind":"shortcut","name":"b"},)"
            R"("5":{"kind":"hotkey","hotkey":"Cmd+A"}})");
}

TEST(ActionBindings, EncodesInNumericOrder) {
  ActionBindings b;
  // Sorted as text, "10" would come before "2"; the expected output has -1, 1, 2, 10, so keys are
  // ordered as numbers whatever the order of insertion.
  for (std::int64_t c : {10, 2, -1, 1}) b.set(c, VeskAction::shortcut(std::to_string(c), false));
  EXPECT_EQ(b.encoded(),
            R"({"-1":{"kind":"shortcut","name":"-1"},"1":{"kind":"shortcut","name":"1"},)"
            R"("2":{"kind":"shortcut","name":"2"},"10":{"kind":"shortcut","name":"10"}})");
  EXPECT_EQ(ActionBindings::decode(b.encoded()), b);
  EXPECT_EQ(ActionBindings().encoded(), "{}");
}

TEST(ActionBindings, IsAnythingBound) {
  EXPECT_FALSE(ActionBindings().isAnythingBound());
  EXPECT_TRUE(ActionBindings::defaults().isAnythingBound());
  // What counts is a binding that can run. A shortcut named with blanks cannot, so alone it leaves
  // the table unbound, and one runnable entry beside it is enough to change that.
  EXPECT_FALSE(ActionBindings({{1, VeskAction::shortcut(" \t", false)}}).isAnythingBound());
  EXPECT_TRUE(ActionBindings({{1, VeskAction::shortcut(" \t", false)}, {3, VeskAction::shortcut("x", false)}}).isAnythingBound());
}

TEST(ActionBindings, Decoding) {
  EXPECT_EQ(ActionBindings::decode("{}"), ActionBindings());
  EXPECT_EQ(ActionBindings::decode(R"({"2":{"kind":"none"}})"), ActionBindings());
  // The value under "x" would fail as an action, but that key is no count, so it is passed over.
  // The shortcut with an empty name is decoded and compared as a real entry.
  EXPECT_EQ(ActionBindings::decode(R"({"1":{"kind":"shortcut","name":""},"x":{}})"),
            ActionBindings({{1, VeskAction::shortcut("", false)}}));
  // The none under 3 decodes well, and that one success is enough to keep the bad value under 2
  // from failing the whole table, even though nothing ends up bound.
  EXPECT_EQ(ActionBindings::decode(R"({"2":5,"3":{"kind":"none"}})"), ActionBindings());
  // One bad value next to a good one only loses that count.
  EXPECT_EQ(ActionBindings::decode(R"({"1":5,"3":"Cmd+A"})"),
            ActionBindings({{3, VeskAction::hotkey(HotkeySpec(0, HotkeyModifiers::command))}}));
  // "+2" and "02" read as 2; a later key for the same count replaces the earlier one, in
  // document order.
  EXPECT_EQ(ActionBindings::decode(R"({"02":"Cmd+A","+2":{"kind":"shortcut","name":"late"}})"),
            ActionBindings({{2, VeskAction::shortcut("late", false)}}));
  // The later none removes the earlier binding for 2. Were it merely skipped, the early shortcut
  // would survive.
  EXPECT_EQ(ActionBindings::decode(R"({"+2":{"kind":"shortcut","name":"early"},"02":{"kind":"none"}})"), ActionBindings());
  // Keys that are no decimal integer are skipped, not failures.
  EXPECT_EQ(ActionBindings::decode(R"({" 2":5,"2.0":5,"two":5,"":5,"+-2":5,"99999999999999999999":5})"), ActionBindings());

  // Here a valid count has a bad value and no good one beside it, so decoding throws. The table
  // above with only unusable keys held equally bad values and still gave empty bindings, because
  // none of them was tried.
  try {
    ActionBindings::decode(R"({"2":5})");
    ADD_FAILURE();
  } catch (const DecodingError& e) {
    EXPECT_EQ(e.kind(), DecodingError::Kind::dataCorrupted);
    EXPECT_EQ(e.description(), "no action binding could be decoded");
  }
  EXPECT_THROW(ActionBindings::decode("[]"), DecodingError);
  // A bare hotkey string is accepted for a single action, but a table has to be a JSON object.
  EXPECT_THROW(ActionBindings::decode("\"Ctrl+Opt+Cmd+;\""), DecodingError);
  EXPECT_THROW(ActionBindings::decode("not json"), DecodingError);
}

// The sources are tried in the order bindings, action, hotkey, and then the defaults. The first
// one that decodes wins even if it binds nothing; a missing or undecodable one passes control to
// the next.
TEST(ActionBindings, RestoreCascade) {
  // This differs from the default hotkey, so a result that came from the legacy value can't be
  // mistaken for the defaults.
  const auto legacy = HotkeySpec::parsing("Ctrl+Opt+Shift+Cmd+'");
  struct Case {
    const char* what;
    std::optional<std::string> bindings, action, hotkey;
    ActionBindings expected;
  };
  // An action or hotkey stored on its own lands on count 2. For example, the bindings {"2":5}
  // throw on decoding, so the stored action L is bound to 2 and the hotkey Ctrl+A is not used.
  // With the action 5 and the hotkey Ctrl+ both fail, which leaves the defaults.
  const std::vector<Case> cases = {
      {"empty bindings win over a legacy hotkey", "{}", std::nullopt, "Ctrl+Opt+Shift+Cmd+'", ActionBindings()},
      {"bindings data", R"({"3":"Cmd+A"})", R"({"kind":"none"})", "Ctrl+A",
       ActionBindings({{3, VeskAction::hotkey(HotkeySpec(0, HotkeyModifiers::command))}})},
      {"corrupt bindings, no action, legacy hotkey", "{", std::nullopt, "Ctrl+Opt+Shift+Cmd+'",
       ActionBindings({{2, VeskAction::hotkey(legacy)}})},
      {"undecodable bindings fall to the action", R"({"2":5})", R"({"kind":"shortcut","name":"L","wasListed":true})",
       "Ctrl+A", ActionBindings({{2, VeskAction::shortcut("L", true)}})},
      {"legacy string action", std::nullopt, R"("Cmd+A")", std::nullopt,
       ActionBindings({{2, VeskAction::hotkey(HotkeySpec(0, HotkeyModifiers::command))}})},
      {"a none action binds nothing", std::nullopt, R"({"kind":"none"})", "Ctrl+A", ActionBindings()},
      {"corrupt action falls to the hotkey", std::nullopt, "[]", "Cmd+A",
       ActionBindings({{2, VeskAction::hotkey(HotkeySpec(0, HotkeyModifiers::command))}})},
      {"unparsable hotkey gives the default", std::nullopt, "5", "Ctrl+", ActionBindings::defaults()},
      {"bindings that are no object", "\"x\"", std::nullopt, std::nullopt, ActionBindings::defaults()},
      {"nothing stored", std::nullopt, std::nullopt, std::nullopt, ActionBindings::defaults()},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ActionBindings::restored(c.bindings, c.action, c.hotkey), c.expected) << c.what;
}

}  // namespace
}  // namespace vesk
