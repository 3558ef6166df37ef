// The simulated audio output: what a player accepts, what playing leaves in the machine's
// journal, and how the `audio` setting shapes it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "TestFiles.hpp"
#include "platform/Json.hpp"
#include "sim/AudioOutput.hpp"
#include "sim/SimMachine.hpp"

namespace {

using namespace vesk::platform;
using vesk::testing::readFile;
using vesk::testing::TempDir;

// A mono 16-bit PCM file of `samples` silent samples at `rate`.
std::vector<std::uint8_t> wav(std::uint32_t rate, std::uint32_t samples) {
  std::vector<std::uint8_t> out;
  auto tag = [&](const char* t) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(t[i]));
  };
  // Lowest byte first, as RIFF stores its numbers, whatever the byte order of the host.
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto u16 = [&](std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  tag("RIFF");
  // The RIFF size leaves out its own tag and size field: the 44-byte header less 8 is 36, plus two
  // bytes a sample.
  u32(36 + samples * 2);
  tag("WAVE");
  tag("fmt ");
  u32(16);
  // Format tag 1 is PCM. It lands at byte offset 20, which the header test overwrites to get a
  // file that is not PCM.
  u16(1);
  u16(1);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  tag("data");
  u32(samples * 2);
  out.resize(out.size() + samples * 2, 0);
  return out;
}

// Each test gets its own simulation directory. The variable is set before the test body runs and
// cleared before `dir` is destroyed, so settings and journal lines don't carry over between tests.
class AudioOutput : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("VESK_SIM_DIR", dir.path().c_str(), 1); }
  void TearDown() override { ::unsetenv("VESK_SIM_DIR"); }
  void setAudio(const std::string& mode) {
    // Reads the whole state first, so that writing it back changes only the audio mode.
    MachineState s = readMachine();
    s.audio = mode;
    ASSERT_TRUE(writeMachine(s));
  }
  std::vector<json::Value> journal() const {
    std::vector<json::Value> lines;
    const std::string text = readFile(dir / "audio.jsonl");
    std::size_t start = 0;
    // Only text ended by a newline is parsed; an unfinished last line would be left out, and an
    // empty file gives no lines.
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
      lines.push_back(json::parse(text.substr(start, nl - start)));
    return lines;
  }
  TempDir dir;
};

TEST_F(AudioOutput, ReadsTheHeaderOfPcmFilesOnly) {
  // 3087 samples of two bytes are 6174 data bytes; at 88200 bytes a second they last 0.07 s.
  const auto good = readWavInfo(wav(44100, 3087));
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(good->channels, 1);
  EXPECT_EQ(good->sampleRate, 44100u);
  EXPECT_EQ(good->bitsPerSample, 16);
  EXPECT_EQ(good->dataBytes, 6174u);
  EXPECT_NEAR(good->durationSeconds(), 0.07, 1e-9);

  auto cut = wav(44100, 10);
  // The whole file is 44 + 20 = 64 bytes, so this leaves 6 of the 20 data bytes claimed.
  cut.resize(50);  // the data chunk claims more than the file holds
  auto compressed = wav(44100, 10);
  compressed[20] = 3;
  auto notRiff = wav(44100, 10);
  notRiff[0] = 'X';
  for (const auto& bytes : {cut, compressed, notRiff, std::vector<std::uint8_t>{}, std::vector<std::uint8_t>(43, 0)})
    EXPECT_FALSE(readWavInfo(bytes).has_value());
}

TEST_F(AudioOutput, PlayingWritesOneJournalLineAndKeepsTheSound) {
  const auto bytes = wav(44100, 3087);
  auto player = AudioPlayer::make(bytes);
  ASSERT_NE(player, nullptr);
  player->setVolume(0.35f);
  EXPECT_FLOAT_EQ(player->volume(), 0.35f);
  EXPECT_TRUE(player->prepareToPlay());
  ASSERT_TRUE(player->play());
  // Rewinds, so the second play starts from the beginning; each play adds its own journal line.
  player->setCurrentTime(0);
  ASSERT_TRUE(player->play());

  const auto lines = journal();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["kind"], "wav");
  // The size counts the header too: 44 + 6174.
  EXPECT_EQ(lines[0]["bytes"], 6218);
  EXPECT_EQ(lines[0]["duration_ms"], 70);
  EXPECT_LE(lines[0]["t_ns"].get<std::int64_t>(), lines[1]["t_ns"].get<std::int64_t>());
  // The line keeps the documented key order.
  const std::string first = readFile(dir / "audio.jsonl").substr(0, readFile(dir / "audio.jsonl").find('\n'));
  EXPECT_EQ(first.find("{\"t_ns\":"), 0u) << first;
  EXPECT_NE(first.find(",\"kind\":\"wav\",\"bytes\":6218,\"duration_ms\":70}"), std::string::npos) << first;
  // The kept sound is the input byte for byte, so the volume of 0.35 has not scaled its samples.
  EXPECT_EQ(readFile(dir / "last.wav"), std::string(bytes.begin(), bytes.end()));
}

TEST_F(AudioOutput, AbsentMakesNoPlayerAndSlowStartsLate) {
  setAudio("absent");
  EXPECT_EQ(AudioPlayer::make(wav(44100, 100)), nullptr);

  setAudio("slow");
  auto player = AudioPlayer::make(wav(44100, 100));
  ASSERT_NE(player, nullptr);
  // The clock starts after the player is made, so the delay measured is that of play() alone.
  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(player->play());
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
  EXPECT_GE(took, AudioPlayer::slowStartSeconds);
  EXPECT_EQ(journal().size(), 1u);

  // Output that goes away under a player plays nothing.
  setAudio("absent");
  // This player was made while the mode was "slow", so its refusal shows that play() goes by the
  // setting at the time of the call.
  EXPECT_FALSE(player->play());
  EXPECT_EQ(journal().size(), 1u);
}

TEST_F(AudioOutput, RefusesBytesThatAreNoSound) {
  EXPECT_EQ(AudioPlayer::make({1, 2, 3}), nullptr);
  // A refused sound leaves no journal file at all, not even an empty one.
  EXPECT_FALSE(std::filesystem::exists(dir / "audio.jsonl"));
}

}  // namespace
