#pragma once
// Turns a small fuzz input into the text a target reads. Most inputs are taken as they are.
// One that starts with 0xFF is amplified, so that a fuzzer working with short inputs still
// reaches deep nesting and oversize files:
//   0xFF, two bytes N (big-endian), then head 0x00 open 0x00 close 0x00 tail
// becomes head + open x (N * 128) + close x (N * 128) + tail, with fewer repetitions where
// that would pass a little beyond `largest`, the largest input the target's reader accepts.
// Texts just past the bound still reach the reader's refusal; texts many times larger would
// only spend each run in copying and scanning what it refuses anyway.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vesk::fuzzing {

// How far past the reader's bound an amplified text may go: an eighth of it, and room for a
// few repetitions of a short bound.
inline constexpr std::size_t amplifiedLimit(std::size_t largest) { return largest + largest / 8 + 64; }

inline std::string expandInput(const std::uint8_t* data, std::size_t size, std::size_t largest) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  if (size < 3 || data[0] != 0xFF) return std::string(in);
  std::size_t times = ((std::size_t{data[1]} << 8) | data[2]) * 128;
  std::string_view rest = in.substr(3);
  std::string_view parts[4];
  for (int i = 0; i < 3; ++i) {
    const auto cut = rest.find('\0');
    if (cut == std::string_view::npos) return std::string(in);
    parts[i] = rest.substr(0, cut);
    rest = rest.substr(cut + 1);
  }
  parts[3] = rest;
  const std::size_t limit = amplifiedLimit(largest);
  const std::size_t fixed = parts[0].size() + parts[3].size();
  const std::size_t each = parts[1].size() + parts[2].size();
  times = each == 0 || fixed >= limit ? 0 : std::min(times, (limit - fixed) / each);
  std::string out;
  out.reserve(fixed + times * each);
  out += parts[0];
  // Each part is repeated by doubling what is already there: a few copies instead of a
  // million appends, which instrumented builds would spend most of a run on.
  auto repeat = [&](std::string_view part) {
    if (times == 0 || part.empty()) return;
    const std::size_t from = out.size();
    out += part;
    for (std::size_t have = 1; have < times;) {
      const std::size_t more = std::min(have, times - have);
      out.append(out, from, more * part.size());  // within the reserved size: no reallocation
      have += more;
    }
  };
  repeat(parts[1]);
  repeat(parts[2]);
  out += parts[3];
  return out;
}

}  // namespace vesk::fuzzing
