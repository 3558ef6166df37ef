/*
 * Builds session directories on disk and checks how they are opened, read and discovered. Opening
 * a session decodes meta.json and needs no other file; samples, inputs, marks and labels come from
 * their own files through separate accessors. Discovery opens the subdirectories that have a
 * meta.json in name order, can compare each session's declared split with an expected one, and
 * ends at the first session that fails.
 */
#include <gtest/gtest.h>

#include "FormatTestSupport.hpp"
#include "format/Session.hpp"

namespace vesk {
namespace {
namespace fs = std::filesystem;
namespace json = platform::json;
using testing::spit;
using testing::TempDir;

// The id is passed in separately from the directory name, so the discovery tests can give a
// session an id that differs from its directory and still recognise it in the result.
SessionMeta metaFor(const std::string& id, Split split, Category category = Category::idle) {
  return SessionMeta{1, id, category, Surface::desk, 0, "2025-01-02T14:30:46Z", 1250, 796.3, 1256000, 2500000000, 3,
                     MachineInfo{"m", "c", "1.2.3"}, split, 0, "notes", "test 1"};
}

// Writes the least that can be opened as a session. Tests add the other files themselves when they
// need them.
void writeSessionDir(const fs::path& dir, const SessionMeta& meta) {
  fs::create_directories(dir);
  fileio::writeWholeFile(dir / "meta.json", meta.encodeFile());
}

TEST(Session, WholeSessionRoundTrip) {
  TempDir root;
  const fs::path dir = root / "tap_deck__desk__20250102-153045__00002a";
  const SessionMeta meta = metaFor("tap_deck__desk__20250102-153045__00002a", Split::train, Category::tapDeck);
  fs::create_directories(dir);

  const std::vector<AccelSample> samples = {{0, 10, 0.1f, 0.2f, -1.0f}, {1255808, 1255900, 0.0f, 0.0f, -0.99f},
                                            {2511616, 2511700, -0.5f, 0.25f, -1.01f}};
  AccelWriter accel(dir / "accel.bin", 65536);
  for (const auto& s : samples) accel.append(s);
  accel.close();
  const std::vector<InputRecord> inputs = {InputRecord(5, InputEventKind::keyDown, 12), InputRecord(6, InputEventKind::keyUp, 12)};
  JSONL::write(inputs, dir / "input.jsonl");
  const std::vector<Mark> marks = {Mark(0, "phase", "start:tap_deck"), Mark(100, "beep", std::nullopt, 0)};
  JSONL::write(marks, dir / "marks.jsonl");
  const std::vector<TapLabel> labels = {TapLabel(110, 0, 0, TapIntent::doubles, LabelConfidence::promptWindow)};
  JSONL::write(labels, dir / "labels.jsonl");
  fileio::writeWholeFile(dir / "meta.json", meta.encodeFile());

  const Session s(dir);
  EXPECT_EQ(s.directory(), dir);
  EXPECT_EQ(s.meta().sessionId, meta.sessionId);
  EXPECT_EQ(s.meta().category, Category::tapDeck);
  // Comparing the encoded texts covers every encoded member at once, beyond the two checked above.
  EXPECT_EQ(s.meta().encodeFile(), meta.encodeFile());
  EXPECT_EQ(s.samples(), samples);
  EXPECT_EQ(s.inputs(), inputs);
  EXPECT_EQ(s.marks(), marks);
  EXPECT_EQ(s.labels(), labels);
  // Comes from the metadata's 2,500,000,000 ns and not from the samples, which span only about 2.5
  // ms.
  EXPECT_DOUBLE_EQ(s.durationSeconds(), 2.5);
  EXPECT_EQ(s.accelURL(), dir / "accel.bin");
  EXPECT_EQ(s.marksURL(), dir / "marks.jsonl");
}

TEST(Session, OpeningNeedsOnlyMetaJson) {
  TempDir root;
  const fs::path dir = root / "s";
  fs::create_directories(dir);
  try {
    Session s(dir);
    FAIL() << "opened without meta.json";
  } catch (const FormatError& e) {
    EXPECT_EQ(e.kind(), FormatError::Kind::missingFile);
    EXPECT_EQ(std::string(e.what()), "missing required file: " + (dir / "meta.json").string());
  }
  writeSessionDir(dir, metaFor("s", Split::train));
  const Session s(dir);
  // Missing input, mark and label files read as empty lists, unlike accel.bin, whose absence is an
  // error.
  EXPECT_TRUE(s.inputs().empty());
  EXPECT_TRUE(s.marks().empty());
  EXPECT_TRUE(s.labels().empty());
  EXPECT_TRUE(s.labelGroups().empty());
  EXPECT_THROW((void)s.samples(), fs::filesystem_error);  // no accel.bin: the file system's error

  // The file is created after the session was opened, and the same object must see it: samples are
  // read at the time of the call.
  spit(dir / "accel.bin", std::string(57, 'x'));
  try {
    (void)s.samples();
    FAIL();
  } catch (const FormatError& e) {
    EXPECT_EQ(std::string(e.what()),
              "accel.bin at " + (dir / "accel.bin").string() + " is 57 bytes, not a multiple of 28");
  }

  // Valid JSON that lacks required members fails in the constructor, so no session object exists
  // with incomplete metadata.
  spit(dir / "meta.json", "{\"schema\":1}");
  EXPECT_THROW(Session{dir}, json::ReadError);
  // Truncated by another writer mid-way: an error, never a crash.
  spit(dir / "meta.json", metaFor("s", Split::train).encodeFile().substr(0, 40));
  EXPECT_THROW(Session{dir}, json::ReadError);
}

TEST(Session, LabelGroupsOrderedByGroupThenIndex) {
  TempDir root;
  const fs::path dir = root / "s";
  writeSessionDir(dir, metaFor("s", Split::train));
  // The file order is deliberately neither by group nor by index. The expected result is times 10,
  // 11, 12 in the first group and 30 in the second; group 2 has no labels and leaves no empty
  // entry, so a position in the result is not a group number.
  std::vector<TapLabel> labels = {TapLabel(30, 3, 0, TapIntent::single, LabelConfidence::autoRefined),
                                  TapLabel(11, 1, 1, TapIntent::doubles, LabelConfidence::autoRefined),
                                  TapLabel(10, 1, 0, TapIntent::doubles, LabelConfidence::autoRefined),
                                  TapLabel(12, 1, 1, TapIntent::doubles, LabelConfidence::humanVerified)};
  JSONL::write(labels, dir / "labels.jsonl");
  const auto groups = Session(dir).labelGroups();
  ASSERT_EQ(groups.size(), 2u);
  ASSERT_EQ(groups[0].size(), 3u);
  EXPECT_EQ(groups[0][0].tNs, 10);
  EXPECT_EQ(groups[0][1].tNs, 11);  // equal indices keep file order
  EXPECT_EQ(groups[0][2].tNs, 12);
  ASSERT_EQ(groups[1].size(), 1u);
  EXPECT_EQ(groups[1][0].group, 3);
}

TEST(Session, DiscoverOrdersSkipsAndChecksTheSplit) {
  TempDir root;
  // Created out of order, so the order found below cannot simply be the order of creation.
  writeSessionDir(root / "b", metaFor("b", Split::train));
  writeSessionDir(root / "a", metaFor("a", Split::train));
  writeSessionDir(root / ".hidden", metaFor(".hidden", Split::train));
  writeSessionDir(root / "\xC3\xA9t\xC3\xA9", metaFor("composed", Split::train));  // after "b" by code point
  // A plain file and a directory without meta.json are passed over silently; neither is an error.
  spit(root / "c", "a plain file");
  fs::create_directories(root / "d-no-meta");

  auto ids = [](const std::vector<Session>& v) {
    std::vector<std::string> out;
    for (const auto& s : v) out.push_back(s.meta().sessionId);
    return out;
  };
  // A leading dot does not hide a directory, and it sorts first because '.' comes before the
  // letters.
  EXPECT_EQ(ids(Session::discover(root.path())),
            (std::vector<std::string>{".hidden", "a", "b", "composed"}));
  EXPECT_EQ(ids(Session::discover(root.path(), Split::train)).size(), 4u);

  try {
    (void)Session::discover(root.path(), Split::test);
    FAIL() << "split not checked";
  } catch (const FormatError& e) {
    EXPECT_EQ(e.kind(), FormatError::Kind::splitMismatch);
    // Every session here declares train, so the error names the first one in sorted order.
    EXPECT_EQ(e.sessionId(), ".hidden");
    EXPECT_EQ(e.declared(), Split::train);
    EXPECT_EQ(e.directory(), Split::test);
    EXPECT_STREQ(e.what(), "session .hidden declares split=train but sits in a test directory");
  }

  // A session that fails to open ends the discovery.
  json::Value bad = metaFor("a", Split::train).toJson();
  // The bad value is set in the JSON because the Category type has no such value. Valid sessions
  // still exist beside it, but none are returned.
  bad["category"] = "tap_lid";
  fileio::writeWholeFile(root / "a" / "meta.json", json::canonical(bad, true));
  EXPECT_THROW((void)Session::discover(root.path()), json::ReadError);
  EXPECT_THROW((void)Session::discover(root / "missing-root"), fs::filesystem_error);
}

// By raw bytes the decomposed name would come first, since it begins with a plain "e", which is
// below "f". Names are compared in composed form, where both accented names start with U+00E9 and
// follow "f".
TEST(Session, DecomposedNamesSortAsComposed) {
  TempDir root;
  writeSessionDir(root / "e\xCC\x81z", metaFor("decomposed", Split::train));  // "e" + combining acute
  // The literal is split because a hex escape takes in all following hex digits, and "a" is one.
  writeSessionDir(root / "\xC3\xA9" "a", metaFor("composed", Split::train));
  writeSessionDir(root / "f", metaFor("f", Split::train));
  const auto found = Session::discover(root.path());
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].meta().sessionId, "f");
  EXPECT_EQ(found[1].meta().sessionId, "composed");  // "éa" < "éz"
  EXPECT_EQ(found[2].meta().sessionId, "decomposed");
}

}  // namespace
}  // namespace vesk
