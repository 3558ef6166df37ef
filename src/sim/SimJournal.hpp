#pragma once
// Simulated Mac (src/sim): where the stand-in audio and speech write what a person would hear.
//
// The simulated machine's journals: audio.jsonl and speech.jsonl under the simulation
// directory, one compact JSON object a line, appended by whichever process plays a sound or
// speaks and followed by the simulated operator in another.
//
// Threading: any thread. Each line goes out in one write on a descriptor opened for appending,
// so lines of concurrent writers (also of other processes) never mix.
#include <string>

namespace vesk::platform {

// Appends `line` (without its line feed) to simDir()/fileName, creating the directory and the
// file when needed. Failures go to the system log; returns whether the whole line was written.
bool appendSimJournalLine(const std::string& fileName, const std::string& line);

}  // namespace vesk::platform
