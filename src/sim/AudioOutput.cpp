/*
 * Simulates playing a WAV sound: no sound device is opened, and playback leaves only a saved copy
 * of the sound and a journal line. The bytes are parsed once, when the player is made, and the
 * duration found there bounds the start position and gives the length that is journalled. The
 * machine's audio setting is read again at each step, so an output can vanish between making a
 * player and playing.
 */
#include "sim/AudioOutput.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/Json.hpp"
#include "platform/MachTime.hpp"
#include "platform/SystemLog.hpp"
#include "platform/WriteAll.hpp"
#include "sim/SimJournal.hpp"
#include "sim/SimMachine.hpp"

namespace vesk::platform {
namespace {

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::uint16_t le16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

bool tagIs(const std::vector<std::uint8_t>& b, std::size_t at, const char* tag) {
  return std::memcmp(b.data() + at, tag, 4) == 0;
}

// last.wav is replaced whole, so a reader never sees half a sound.
void keepLastSound(const std::vector<std::uint8_t>& bytes) {
  namespace fs = std::filesystem;
  const fs::path dir = simDir();
  std::string problem;
  if (!prepareSimDir(&problem)) {
    systemLog("audio output: not kept: " + problem);
    return;
  }
  std::error_code ec;
  const fs::path target = dir / "last.wav";
  // In the target's own folder, so the rename stays within one file system and replaces the file
  // in one step; the process id keeps two processes off each other's temporary file.
  const fs::path temporary = dir / ("last.wav.tmp." + std::to_string(::getpid()));
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    systemLog("audio output: cannot write " + temporary.string() + ": " + std::strerror(errno));
    return;
  }
  bool ok = writeAll(fd, bytes.data(), bytes.size()) == 0;
  // Closes even after a failed write, and counts a failing close, which can report a late write
  // error.
  ok = (::close(fd) == 0) && ok;
  if (ok) fs::rename(temporary, target, ec);
  if (!ok || ec) {
    systemLog("audio output: cannot keep " + target.string());
    fs::remove(temporary, ec);
  }
}

}  // namespace

double WavInfo::durationSeconds() const {
  // At 44100 Hz, 2 channels and 16 bits this is 176400 bytes a second, so 88200 data bytes last
  // 0.5 s.
  const double bytesPerSecond = static_cast<double>(sampleRate) * channels * (bitsPerSample / 8);
  return bytesPerSecond > 0 ? dataBytes / bytesPerSecond : 0;
}

std::optional<WavInfo> readWavInfo(const std::vector<std::uint8_t>& b) {
  if (b.size() < 12 || !tagIs(b, 0, "RIFF") || !tagIs(b, 8, "WAVE")) return std::nullopt;
  std::optional<WavInfo> format;
  std::size_t at = 12;
  while (at + 8 <= b.size()) {
    const std::uint32_t size = le32(b, at + 4);
    const std::size_t body = at + 8;
    // The loop condition keeps body within the file, so the subtraction can't wrap.
    if (size > b.size() - body) return std::nullopt;
    if (tagIs(b, at, "fmt ")) {
      // The 16 bytes required here cover the fields read below, the last ending at body + 16.
      if (size < 16 || le16(b, body) != 1) return std::nullopt;  // PCM only
      WavInfo info;
      info.channels = le16(b, body + 2);
      info.sampleRate = le32(b, body + 4);
      info.bitsPerSample = le16(b, body + 14);
      if (info.channels == 0 || info.sampleRate == 0 || info.bitsPerSample == 0 || info.bitsPerSample % 8 != 0)
        return std::nullopt;
      format = info;
    } else if (tagIs(b, at, "data")) {
      if (!format) return std::nullopt;
      format->dataBytes = size;
      return format;
    }
    // A 5-byte chunk with its body at 20 puts the next header at 26.
    at = body + size + (size & 1);  // chunks are padded to an even length
  }
  return std::nullopt;
}

std::unique_ptr<AudioPlayer> AudioPlayer::make(std::vector<std::uint8_t> bytes) {
  if (readMachine().audio == "absent") return nullptr;
  const auto info = readWavInfo(bytes);
  if (!info) return nullptr;
  return std::unique_ptr<AudioPlayer>(new AudioPlayer(std::move(bytes), *info));
}

void AudioPlayer::setVolume(float volume) {
  // NaN is caught first because clamp would pass it through.
  volume_ = std::isnan(volume) ? 0.0f : std::clamp(volume, 0.0f, 1.0f);
}

bool AudioPlayer::prepareToPlay() {
  prepared_ = readMachine().audio != "absent";
  return prepared_;
}

void AudioPlayer::setCurrentTime(double seconds) {
  currentTime_ = std::isfinite(seconds) ? std::clamp(seconds, 0.0, duration()) : 0.0;
}

bool AudioPlayer::play() {
  const std::string audio = readMachine().audio;
  if (audio == "absent") return false;
  if (audio == "slow") std::this_thread::sleep_for(std::chrono::duration<double>(slowStartSeconds));
  // Saved before the journal line is written, so whoever reacts to the line finds this sound; a
  // failed save doesn't stop playback.
  keepLastSound(bytes_);
  // From 0.5 s into a 2 s sound, 1500 ms are journalled.
  const double remaining = std::max(0.0, duration() - currentTime_);
  json::Ordered line;
  line["t_ns"] = static_cast<std::int64_t>(machAbsoluteTime());
  line["kind"] = "wav";
  line["bytes"] = bytes_.size();
  line["duration_ms"] = std::llround(remaining * 1000.0);
  appendSimJournalLine("audio.jsonl", json::dump(line));
  return true;
}

}  // namespace vesk::platform
