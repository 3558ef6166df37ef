#pragma once
// Small file helpers shared by tests of every library.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vesk::testing {

// The whole file, or "" when it cannot be read.
inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace vesk::testing
