/*
 * Exercises the two on-disk forms of recorded data, 28-byte binary accelerometer records and JSON
 * objects one to a line, through real files in a temporary directory. Raw bytes or text are
 * checked as well as what the readers return, so a mistake shared by a writer and its reader still
 * shows. The binary writer collects records and writes them in batches, while the streaming line
 * writer puts each record on disk as it is appended, and the expected file sizes follow from that.
 * The last two tests cap the file size so that writes fail part-way, then compare the writers'
 * counters with the file.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>

#include <cerrno>
#include <cstring>

#include "FormatTestSupport.hpp"
#include "format/SessionError.hpp"
#include "format/SessionFiles.hpp"

namespace vesk {
namespace {
namespace fs = std::filesystem;
namespace json = platform::json;
using testing::slurp;
using testing::spit;
using testing::TempDir;

// Builds the value from the highest address down, so the result does not depend on the byte order
// of the host: bytes 08 07 06 05 04 03 02 01 start with 01 and end as 0x0102030405060708. The
// caller must make sure that eight bytes exist from off.
std::int64_t le64(const std::string& b, std::size_t off) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[off + static_cast<std::size_t>(i)]);
  return static_cast<std::int64_t>(v);
}
// The bits are copied with memcpy because reading an integer through a float pointer would break
// the aliasing rules. Comparing the result with == is exact, since no arithmetic is involved.
float le32f(const std::string& b, std::size_t off) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[off + static_cast<std::size_t>(i)]);
  float f;
  std::memcpy(&f, &v, 4);
  return f;
}

TEST(AccelFile, RecordLayoutAtEveryOffset) {
  TempDir dir;
  const fs::path path = dir / "accel.bin";
  AccelWriter w(path, 65536);
  // The first time has eight different bytes, so a swapped or shifted byte changes it, and the
  // negative arrival time checks that the sign survives the unsigned assembly in le64.
  w.append(AccelSample{0x0102030405060708, -2, 0.25f, -1.5f, 3.0e-5f});
  w.append(AccelSample{-1, 42, 0.0f, -0.0f, 1.0f});
  w.close();
  const std::string b = slurp(path);
  // Two records of 8 + 8 + 4 + 4 + 4 = 28 bytes, with no padding between them; the second
  // therefore starts at offset 28. This is an ASSERT because the checks below index into the
  // string.
  ASSERT_EQ(b.size(), 56u);
  EXPECT_EQ(static_cast<unsigned char>(b[0]), 0x08);  // little-endian
  EXPECT_EQ(static_cast<unsigned char>(b[7]), 0x01);
  EXPECT_EQ(le64(b, 0), 0x0102030405060708);
  EXPECT_EQ(le64(b, 8), -2);
  EXPECT_EQ(le32f(b, 16), 0.25f);
  EXPECT_EQ(le32f(b, 20), -1.5f);
  EXPECT_EQ(le32f(b, 24), 3.0e-5f);
  // A negative time is its two's complement.
  EXPECT_EQ(b.substr(28, 8), std::string(8, '\xFF'));
  EXPECT_EQ(le64(b, 36), 42);

  const auto back = AccelReader::read(path);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0], (AccelSample{0x0102030405060708, -2, 0.25f, -1.5f, 3.0e-5f}));
  EXPECT_EQ(back[1].tNs, -1);
  // 0.0f and -0.0f compare equal, so only the sign bit can show that negative zero was kept.
  EXPECT_TRUE(std::signbit(back[1].y));
  // The counters stay readable after close. The last time is that of the record appended last, not
  // the largest one: -1 follows a much larger value here.
  EXPECT_EQ(w.count(), 2);
  EXPECT_EQ(w.firstNs(), 0x0102030405060708);
  EXPECT_EQ(w.lastNs(), -1);
}

TEST(AccelFile, WriterBuffersUntilTheThresholdIsCrossed) {
  TempDir dir;
  const fs::path path = dir / "accel.bin";
  AccelWriter w(path, 65536);
  // 2340 records make 2340 * 28 = 65,520 bytes, 16 short of the threshold, so the file is still
  // empty.
  for (int i = 0; i < 2340; ++i) w.append(AccelSample{i, i, 0, 0, -1});
  EXPECT_EQ(fs::file_size(path), 0u);
  // This record brings the buffer to 65,548 bytes, and the whole buffer goes out rather than just
  // the first 65,536 bytes. A flush thus ends on a record boundary.
  w.append(AccelSample{2340, 2340, 0, 0, -1});
  EXPECT_EQ(fs::file_size(path), 65548u);
  w.append(AccelSample{2341, 2341, 0, 0, -1});
  EXPECT_EQ(fs::file_size(path), 65548u);
  // Closing writes the one record still buffered: 65,548 + 28 = 65,576.
  w.close();
  EXPECT_EQ(fs::file_size(path), 65576u);
  EXPECT_EQ(AccelReader::read(path).size(), 2342u);
}

TEST(AccelFile, EdgeLifecycles) {
  TempDir dir;
  {
    spit(dir / "a.bin", "old content");
    AccelWriter w(dir / "a.bin", 65536);  // replaces what was there
    w.close();
    EXPECT_EQ(fs::file_size(dir / "a.bin"), 0u);
    EXPECT_EQ(w.count(), 0);
    // Without records both times read 0, which is also a valid sample time; only the count tells
    // the two apart.
    EXPECT_EQ(w.firstNs(), 0);
    EXPECT_EQ(w.lastNs(), 0);
  }
  {
    AccelWriter w(dir / "b.bin", 0);  // every append is written at once
    w.append(AccelSample{1, 1, 0, 0, 0});
    EXPECT_EQ(fs::file_size(dir / "b.bin"), 28u);
    w.append(AccelSample{2, 2, 0, 0, 0});
    EXPECT_EQ(fs::file_size(dir / "b.bin"), 56u);
    w.close();
  }
  {
    // Held by pointer so that the writer can be destroyed at a chosen point, before the size is
    // checked.
    auto w = std::make_unique<AccelWriter>(dir / "c.bin", 65536);
    w->append(AccelSample{1, 1, 0, 0, 0});
    w.reset();  // released unclosed: the buffered record is not written
    EXPECT_EQ(fs::file_size(dir / "c.bin"), 0u);
  }
  // The writer creates the file but not the directory above it, and the failure surfaces in the
  // constructor rather than at the first append.
  EXPECT_THROW(AccelWriter(dir / "no-such-dir" / "accel.bin", 65536), fs::filesystem_error);
  // A threshold whose buffer cannot be reserved is refused before anything is created; the
  // largest one that can be still works.
  for (const std::size_t huge : {SIZE_MAX, SIZE_MAX - 27, AccelWriter::kMaxFlushBytes + 1}) {
    // The first two values sit where adding one 28-byte record would wrap around: SIZE_MAX - 27 +
    // 28 is 0 in size_t arithmetic.
    SCOPED_TRACE(huge);
    EXPECT_THROW(AccelWriter(dir / "huge.bin", huge), std::length_error);
    EXPECT_FALSE(fs::exists(dir / "huge.bin"));
  }
  AccelWriter big(dir / "big.bin", 1 << 20);
  big.append(AccelSample{1, 1, 0, 0, 0});
  big.close();
  EXPECT_EQ(fs::file_size(dir / "big.bin"), 28u);
}

TEST(AccelFile, ReaderChecksTheSize) {
  TempDir dir;
  const fs::path path = dir / "accel.bin";
  // An empty file is a recording with no samples, since 0 is a multiple of 28.
  spit(path, "");
  EXPECT_TRUE(AccelReader::read(path).empty());
  // Zero bytes decode as two ordinary records; no header or marker is needed for a file to be
  // accepted.
  spit(path, std::string(56, '\0'));
  EXPECT_EQ(AccelReader::read(path).size(), 2u);
  // One byte more than two records. The reader refuses the whole file instead of returning the two
  // complete records in front of the stray byte.
  spit(path, std::string(57, '\0'));
  try {
    (void)AccelReader::read(path);
    FAIL() << "57 bytes read";
  } catch (const FormatError& e) {
    EXPECT_EQ(e.kind(), FormatError::Kind::truncatedAccel);
    EXPECT_EQ(e.size(), 57);
    EXPECT_EQ(e.path(), path.string());
    EXPECT_STREQ(e.what(), ("accel.bin at " + path.string() + " is 57 bytes, not a multiple of 28").c_str());
  }
  EXPECT_THROW((void)AccelReader::read(dir / "missing.bin"), fs::filesystem_error);
  EXPECT_THROW((void)AccelReader::read(dir.path()), fs::filesystem_error);
}

TEST(JsonLines, LineBytesAreCanonical) {
  // Code 0 must be written, because an absent code is a different thing from a code of zero. The
  // next line shows the absent case, where the member is left out and not written as null.
  EXPECT_EQ(JSONL::encode(InputRecord(5, InputEventKind::keyDown, 0)), R"({"code":0,"kind":"key_down","t_ns":5})");
  EXPECT_EQ(JSONL::encode(InputRecord(-7, InputEventKind::trackpadTouch)), R"({"kind":"trackpad_touch","t_ns":-7})");
  EXPECT_EQ(JSONL::encode(InputRecord(1, InputEventKind::scroll, 3, 9)), R"({"code":3,"count":9,"kind":"scroll","t_ns":1})");
  EXPECT_EQ(JSONL::encode(Mark(12, "beep")), R"({"kind":"beep","t_ns":12})");
  // The slash is escaped while the em dash stays as raw UTF-8. These bytes matter because the
  // lines are compared as text.
  EXPECT_EQ(JSONL::encode(Mark(3, "prompt", "tap twice / now \xE2\x80\x94 ok", 4)),
            "{\"group\":4,\"kind\":\"prompt\",\"t_ns\":3,\"text\":\"tap twice \\/ now \xE2\x80\x94 ok\"}");
  // The enumerator is called doubles because double is a C++ keyword; the file says "double".
  EXPECT_EQ(JSONL::encode(TapLabel(9, 2, 1, TapIntent::doubles, LabelConfidence::humanVerified)),
            R"({"confidence":"human_verified","group":2,"index_in_group":1,"intent":"double","kind":"tap_onset","t_ns":9})");
  // Text that is not UTF-8 cannot be encoded.
  EXPECT_THROW((void)JSONL::encode(Mark(1, "operator_mark", std::string("\xFF"))), json::WriteError);
}

TEST(JsonLines, RecordsRoundTripAndDecodeStrictly) {
  const InputRecord in(17, InputEventKind::flagsChanged, 55);
  EXPECT_EQ(JSONL::decode<InputRecord>(JSONL::encode(in)), in);
  const Mark mk(3, "x", "a/b", -1);
  EXPECT_EQ(JSONL::decode<Mark>(JSONL::encode(mk)), mk);
  TapLabel lb(9, 2, 1, TapIntent::none, LabelConfidence::autoRefined);
  // The constructor fills in "tap_onset", so another kind is set by hand to prove that decoding
  // takes the kind from the line.
  lb.kind = "manual_onset";
  EXPECT_EQ(JSONL::decode<TapLabel>(JSONL::encode(lb)), lb);

  // A null code counts as absent, and the unknown member is ignored. In the event form an absent
  // code becomes -1, which keeps it distinct from the real code 0 tested below.
  const InputRecord nullCode = JSONL::decode<InputRecord>(R"({"code":null,"kind":"mouse_down","t_ns":1,"extra":[1]})");
  EXPECT_EQ(nullCode.code, std::nullopt);
  EXPECT_EQ(nullCode.event(), (InputEvent{1, InputEventKind::mouseDown, -1}));
  EXPECT_EQ(JSONL::decode<InputRecord>(R"({"code":0,"count":3,"kind":"key_up","t_ns":2})").event(),
            (InputEvent{2, InputEventKind::keyUp, 0}));

  // In turn: no time, a kind in the wrong spelling, a fractional time, a code of 2^32 that does
  // not fit in 32 bits, a null where a value is required, an array instead of an object, and blank
  // text.
  for (const char* bad : {R"({"kind":"key_down"})", R"({"kind":"KeyDown","t_ns":1})", R"({"kind":"key_down","t_ns":1.5})",
                          R"({"kind":"key_down","t_ns":1,"code":4294967296})", R"({"kind":null,"t_ns":1})", "[]", "  "})
    EXPECT_THROW((void)JSONL::decode<InputRecord>(bad), json::ReadError) << bad;
  EXPECT_THROW((void)JSONL::decode<Mark>(R"({"t_ns":1,"kind":"x","group":"1"})"), json::ReadError);
  EXPECT_THROW((void)JSONL::decode<TapLabel>(
                   R"({"group":1,"index_in_group":0,"intent":"double","kind":"tap_onset","t_ns":1})"),
               json::ReadError);
  EXPECT_THROW((void)JSONL::decode<TapLabel>(
                   R"({"confidence":"sure","group":1,"index_in_group":0,"intent":"double","kind":"tap_onset","t_ns":1})"),
               json::ReadError);
}

TEST(JsonLines, ReadSplitsOnLineFeeds) {
  TempDir dir;
  const fs::path p = dir / "marks.jsonl";
  EXPECT_TRUE(JSONL::read<Mark>(p).empty());  // missing file
  spit(p, "");
  EXPECT_TRUE(JSONL::read<Mark>(p).empty());
  // The two empty lines are skipped, and the last record counts although no line feed ends it.
  spit(p, "{\"kind\":\"a\",\"t_ns\":1}\n\n\n{\"kind\":\"b\",\"t_ns\":2}");
  const auto two = JSONL::read<Mark>(p);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1].kind, "b");
  // Only a line with no characters at all is skipped. Spaces go to the decoder and fail, and the
  // error numbers lines from 1.
  spit(p, "{\"kind\":\"a\",\"t_ns\":1}\n   \n");
  try {
    (void)JSONL::read<Mark>(p);
    FAIL() << "a line of spaces decoded";
  } catch (const json::ReadError& e) {
    EXPECT_NE(std::string(e.what()).find("line 2"), std::string::npos) << e.what();
  }
  EXPECT_THROW((void)JSONL::read<Mark>(dir.path()), fs::filesystem_error);  // a directory
}

TEST(JsonLines, WholeFileAndStreamingWriters) {
  TempDir dir;
  const fs::path p = dir / "input.jsonl";
  const std::vector<InputRecord> records = {InputRecord(1, InputEventKind::keyDown, 41),
                                            InputRecord(2, InputEventKind::mouseMoved)};
  JSONL::write(records, p);
  EXPECT_EQ(slurp(p), "{\"code\":41,\"kind\":\"key_down\",\"t_ns\":1}\n{\"kind\":\"mouse_moved\",\"t_ns\":2}\n");
  EXPECT_EQ(JSONL::read<InputRecord>(p), records);
  // Writing no records still replaces the file, so the two earlier lines must be gone.
  JSONL::write(std::vector<InputRecord>{}, p);
  EXPECT_EQ(slurp(p), "");

  // A record that fails to encode leaves the file as it was.
  JSONL::write(std::vector<Mark>{Mark(1, "ok")}, dir / "m.jsonl");
  // The byte C3 opens a two-byte UTF-8 sequence that never finishes. The first record is valid, so
  // all records have to be encoded before the file is touched.
  EXPECT_THROW(JSONL::write(std::vector<Mark>{Mark(1, "ok"), Mark(2, "\xC3")}, dir / "m.jsonl"), json::WriteError);
  EXPECT_EQ(slurp(dir / "m.jsonl"), "{\"kind\":\"ok\",\"t_ns\":1}\n");

  spit(dir / "s.jsonl", "stale\n");
  JSONLWriter<Mark> w(dir / "s.jsonl");
  EXPECT_EQ(slurp(dir / "s.jsonl"), "");
  w.append(Mark(1, "phase", "start:idle"));
  EXPECT_EQ(slurp(dir / "s.jsonl"), "{\"kind\":\"phase\",\"t_ns\":1,\"text\":\"start:idle\"}\n");  // on disk at once
  // A failed encode puts nothing in the file and leaves the writer usable: the next append
  // succeeds, and two marks are read back.
  EXPECT_THROW(w.append(Mark(2, "bad", std::string("\xFF"))), json::WriteError);
  w.append(Mark(3, "phase", "stop"));
  w.close();
  const auto marks = JSONL::read<Mark>(dir / "s.jsonl");
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_EQ(marks[1].text, "stop");
  EXPECT_THROW(JSONLWriter<Mark>(dir / "nope" / "x.jsonl"), fs::filesystem_error);
}

// A write that fails part-way (a full disk takes what fits) must leave a file a reader takes
// whole, and the writers must say how much of it reached the disk.
TEST(AccelFile, AFailedWriteLeavesWholeRecordsAndCountsThem) {
  constexpr std::size_t kFlush = 280;  // ten records a write
  struct Case {
    rlim_t limit;
    std::int64_t onDisk;
  };
  // A batch is kept whole or not at all. With a limit of 1000, three batches take 840 bytes; the
  // 160 bytes left could hold five records, yet 30 is expected, not 35. A limit of 279 is one byte
  // short of the first batch and keeps nothing.
  for (const Case& c : {Case{0, 0}, Case{279, 0}, Case{280, 10}, Case{1000, 30}, Case{1400, 50}}) {
    SCOPED_TRACE(c.limit);
    TempDir dir;
    const fs::path p = dir / "accel.bin";
    AccelWriter w(p, kFlush);
    {
      // Appending and closing both happen while the limit object is alive, and the block ends it
      // before the checks. Neither call throws, so a caller has to ask writeError.
      testing::FileSizeLimit full(c.limit);
      for (std::int64_t i = 0; i < 100; ++i) w.append(AccelSample{i * 1000, i * 1000 + 1, 0, 0, -1});
      w.close();
    }
    // count covers every record handed over, while written covers those that reached the disk. All
    // 100 would need 2800 bytes, more than any limit in the table.
    EXPECT_EQ(w.count(), 100);
    EXPECT_EQ(w.written(), c.onDisk);
    EXPECT_EQ(w.writeError(), c.onDisk == 100 ? 0 : EFBIG);
    EXPECT_EQ(fs::file_size(p), static_cast<std::uintmax_t>(c.onDisk) * AccelSample::byteWidth);
    const auto back = AccelReader::read(p);
    ASSERT_EQ(static_cast<std::int64_t>(back.size()), c.onDisk);
    if (c.onDisk > 0) {
      EXPECT_EQ(w.firstNs(), 0);
      EXPECT_EQ(w.writtenLastNs(), back.back().tNs);
      // Record i has time i * 1000, so with 30 records on disk the last stored time is 29,000,
      // although the last appended one is 99,000.
      EXPECT_EQ(back.back().tNs, (c.onDisk - 1) * 1000);
    }
  }
}

TEST(JsonLines, AFailedWriteLeavesWholeLinesAndCountsThem) {
  const std::string line = "{\"kind\":\"phase\",\"t_ns\":1,\"text\":\"x\"}\n";
  // The limits are nothing, part of a line, exactly one line, and three lines plus 7 bytes. The
  // line is 37 bytes, so the last is 118.
  for (rlim_t limit : {rlim_t{0}, rlim_t{10}, rlim_t{line.size()}, rlim_t{line.size() * 3 + 7}}) {
    SCOPED_TRACE(limit);
    TempDir dir;
    const fs::path p = dir / "marks.jsonl";
    JSONLWriter<Mark> w(p);
    {
      testing::FileSizeLimit full(limit);
      for (int i = 0; i < 10; ++i) w.append(Mark(1, "phase", "x"));
      w.close();
    }
    // Integer division drops the partial line: 118 / 37 gives 3. Each append is its own write
    // here, so the loss is counted in lines, not batches.
    const std::int64_t whole = static_cast<std::int64_t>(limit / line.size());
    EXPECT_EQ(w.written(), whole);
    EXPECT_EQ(w.writeError(), EFBIG);
    std::string expected;
    for (std::int64_t i = 0; i < whole; ++i) expected += line;
    EXPECT_EQ(slurp(p), expected);
    EXPECT_EQ(JSONL::read<Mark>(p).size(), static_cast<std::size_t>(whole));
  }
}

}  // namespace
}  // namespace vesk
