#pragma once
// The recorded acceptance run's audible prompt: a 70 ms, 1 kHz beep made in memory as a WAV
// file and played through the machine's audio output. The run marks each beep's start in the
// recording, so the cue also tells when the output starts too slowly for those marks to be
// trusted.
//
// Threading: main thread; one cue per run.
#include <cstdint>
#include <memory>
#include <vector>

#include "sim/AudioOutput.hpp"

namespace vesk {

class AcceptanceCue {
 public:
  // A start of playback slower than this makes the cue unreliable.
  static constexpr double unreliableStartSeconds = 0.25;

  // Builds the beep and a player for it at `volume`; without an audio output there is no
  // player and nothing is reported.
  explicit AcceptanceCue(float volume);

  // A mono 16-bit PCM WAV file (canonical 44-byte header) of a sine tone with 5 ms fades.
  static std::vector<std::uint8_t> tone(double hz, int ms, int sampleRate);

  // Rewinds and starts the beep; returns the seconds that starting it took (not the length of
  // the beep) and sets `unreliable` when that exceeds 0.25 s. Without a player: 0.
  double play();

  bool hasPlayer() const { return player_ != nullptr; }
  // Once set, never cleared.
  bool unreliable() const { return unreliable_; }

 private:
  bool unreliable_ = false;
  std::unique_ptr<platform::AudioPlayer> player_;
};

}  // namespace vesk
