#pragma once
// Turns a small fuzz input into the text a target reads. Most inputs are taken as they are.
// One that starts with 0xFF is amplified, so that a fuzzer working with short inputs still
// reaches deep nesting and oversize files:
//   0xFF, two bytes N (big-endian), then head 0x00 open 0x00 close 0x00 tail
// becomes head + open x (N * 128) + close x (N * 128) + tail.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vesk::fuzzing {

inline std::string expandInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  if (size < 3 || data[0] != 0xFF) return std::string(in);
  const std::size_t times = ((std::size_t{data[1]} << 8) | data[2]) * 128;
  std::string_view rest = in.substr(3);
  std::string_view parts[4];
  for (int i = 0; i < 3; ++i) {
    const auto cut = rest.find('\0');
    if (cut == std::string_view::npos) return std::string(in);
    parts[i] = rest.substr(0, cut);
    rest = rest.substr(cut + 1);
  }
  parts[3] = rest;
  std::string out(parts[0]);
  out.reserve(parts[0].size() + times * (parts[1].size() + parts[2].size()) + parts[3].size());
  for (std::size_t i = 0; i < times; ++i) out += parts[1];
  for (std::size_t i = 0; i < times; ++i) out += parts[2];
  out += parts[3];
  return out;
}

}  // namespace vesk::fuzzing
