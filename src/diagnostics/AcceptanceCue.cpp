/*
 * Synthesizes a beep as WAV bytes, loads them into one audio player at construction, and restarts
 * that player for each prompt. The small writers append little-endian fields and four-character
 * tags, from which tone() builds both header and samples. play() times the start call alone, and
 * one slow start marks the cue for good.
 */
#include "diagnostics/AcceptanceCue.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

namespace vesk {
namespace {

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void putTag(std::vector<std::uint8_t>& out, const char* tag) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(tag[i]));
}

}  // namespace

AcceptanceCue::AcceptanceCue(float volume) {
  player_ = platform::AudioPlayer::make(tone(1000, 70, 44100));
  if (player_) {
    player_->setVolume(volume);
    player_->prepareToPlay();
  }
}

std::vector<std::uint8_t> AcceptanceCue::tone(double hz, int ms, int sampleRate) {
  // Widened before multiplying so the product cannot overflow int: 70 ms at 44100 Hz gives
  // 3087000, hence 3087 samples. Shorter than one sample still yields one.
  const std::int64_t n = static_cast<std::int64_t>(ms) * sampleRate;
  const std::int64_t count = n >= 1000 ? n / 1000 : 1;
  const double fade = sampleRate * 0.005;
  const auto dataBytes = static_cast<std::uint32_t>(2 * count);

  std::vector<std::uint8_t> out;
  out.reserve(44 + dataBytes);
  putTag(out, "RIFF");
  // The RIFF size leaves out its own tag and size field, 8 of the 44 header bytes.
  put32(out, 36 + dataBytes);
  putTag(out, "WAVE");
  putTag(out, "fmt ");
  put32(out, 16);
  put16(out, 1);
  put16(out, 1);
  put32(out, static_cast<std::uint32_t>(sampleRate));
  put32(out, static_cast<std::uint32_t>(sampleRate) * 2);
  put16(out, 2);
  put16(out, 16);
  putTag(out, "data");
  put32(out, dataBytes);
  for (std::int64_t i = 0; i < count; ++i) {
    double gain = 1;
    const double in = static_cast<double>(i);
    const double left = static_cast<double>(count - i);
    if (in < fade) gain = std::min(gain, in / fade);
    if (left < fade) gain = std::min(gain, left / fade);
    const double value = std::sin(2 * std::numbers::pi * hz * in / sampleRate) * gain * 30000;
    // Converting NaN or an out-of-range double to an integer is undefined, so non-finite values
    // become silence and the rest are clamped first.
    const double clamped = std::isfinite(value) ? std::clamp(std::trunc(value), -32768.0, 32767.0) : 0.0;
    put16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(clamped)));
  }
  return out;
}

double AcceptanceCue::play() {
  if (!player_) return 0;
  // Rewound before the clock is read, so seeking does not count towards the start time.
  player_->setCurrentTime(0);
  const auto before = std::chrono::steady_clock::now();
  player_->play();
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
  if (took > unreliableStartSeconds) unreliable_ = true;
  return took;
}

}  // namespace vesk
