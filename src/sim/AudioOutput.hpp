#pragma once
// Simulated Mac (src/sim): stands in for the system audio player, which this machine does not have.
//
// The simulated machine's audio output: a player for one in-memory WAV sound, in the manner
// of the system's audio player. The machine's `audio` setting decides what exists: "present"
// plays at once, "slow" starts each playback 0.3 s late, "absent" has no output, so no player
// can be made. Playing appends one line to audio.jsonl under the simulation directory at the
// moment playback starts ({"t_ns":…,"kind":"wav","bytes":…,"duration_ms":…}, t_ns on the
// monotonic clock) and keeps the sound as last.wav, so that the simulated operator hears it
// and a person can listen to it.
//
// Threading: one player is used from one thread at a time; play() blocks only for the slow
// start, never for the length of the sound.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace vesk::platform {

// What a WAV file holds, read from its header: uncompressed PCM only.
struct WavInfo {
  std::uint16_t channels = 0;
  std::uint32_t sampleRate = 0;
  std::uint16_t bitsPerSample = 0;
  std::uint32_t dataBytes = 0;

  double durationSeconds() const;
  bool operator==(const WavInfo&) const = default;
};

// The PCM description of a RIFF/WAVE file, or nothing for anything else (another format, a
// header cut short, a data chunk longer than the file).
std::optional<WavInfo> readWavInfo(const std::vector<std::uint8_t>& bytes);

class AudioPlayer {
 public:
  // How late a "slow" output starts playback.
  static constexpr double slowStartSeconds = 0.3;

  // A player holding `bytes`, or nullptr when the machine has no audio output or the bytes are
  // not a PCM WAV file.
  static std::unique_ptr<AudioPlayer> make(std::vector<std::uint8_t> bytes);

  void setVolume(float volume);  // clamped to 0 ... 1
  float volume() const { return volume_; }
  // Gets ready to start without delay; true when the sound can be played.
  bool prepareToPlay();
  void setCurrentTime(double seconds);
  double currentTime() const { return currentTime_; }
  double duration() const { return info_.durationSeconds(); }

  // Starts playback from the current time and returns once it has started. False when the
  // machine's audio output went away since the player was made.
  bool play();

 private:
  AudioPlayer(std::vector<std::uint8_t> bytes, WavInfo info) : bytes_(std::move(bytes)), info_(info) {}

  std::vector<std::uint8_t> bytes_;
  WavInfo info_;
  float volume_ = 1.0f;
  double currentTime_ = 0;
  bool prepared_ = false;
};

}  // namespace vesk::platform
