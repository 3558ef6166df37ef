// Builds a session directory from arbitrary bytes and reads it back through every loader.
// Input layout, parts separated by a NUL byte:
//   meta.json \0 input.jsonl \0 marks.jsonl \0 labels.jsonl \0 accel.bin (rest, any bytes)
// A file whose part is missing is not created, so absent files are exercised too.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ScratchFolder.hpp"
#include "format/Disturbance.hpp"
#include "format/Session.hpp"
#include "format/SessionIO.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path& workRoot() { return vesk::fuzzing::scratchFolder("vesk-session-fuzz"); }

template <class T>
void checkRoundTrip(const std::vector<T>& records) {
  for (const T& r : records) {
    std::string line;
    try {
      line = vesk::JSONL::encode(r);
    } catch (const vesk::platform::json::WriteError&) {
      continue;  // a value the reader accepts but the writer refuses (e.g. an overflowing number)
    }
    if (!(vesk::JSONL::decode<T>(line) == r)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const fs::path root = workRoot();
  const fs::path dir = root / "session";
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir, ec);

  static const char* const names[] = {"meta.json", "input.jsonl", "marks.jsonl", "labels.jsonl", "accel.bin"};
  std::size_t pos = 0;
  for (int part = 0; part < 5 && pos <= input.size(); ++part) {
    std::size_t end = part == 4 ? input.size() : input.find('\0', pos);
    if (end == std::string_view::npos) end = input.size();
    try {
      vesk::fileio::writeWholeFile(dir / names[part], input.substr(pos, end - pos));
    } catch (const std::exception&) {
      return 0;
    }
    if (end == input.size()) break;
    pos = end + 1;
  }

  try {
    const vesk::Session session(dir);
    (void)session.durationSeconds();
    try {
      const std::string encoded = session.meta().encodeFile();
      const auto again = vesk::SessionMeta::decodeFile(encoded);
      if (again.encodeFile() != encoded) std::abort();
    } catch (const vesk::platform::json::WriteError&) {
    }
    try {
      const auto samples = session.samples();
      (void)vesk::Disturbance::p999(samples);
    } catch (const std::exception&) {
    }
    try {
      checkRoundTrip(session.inputs());
    } catch (const std::exception&) {
    }
    try {
      checkRoundTrip(session.marks());
    } catch (const std::exception&) {
    }
    try {
      checkRoundTrip(session.labels());
      (void)session.labelGroups();
    } catch (const std::exception&) {
    }
  } catch (const std::exception&) {
  }
  for (auto expecting : {std::optional<vesk::Split>(), std::optional<vesk::Split>(vesk::Split::test)}) {
    try {
      (void)vesk::Session::discover(root, expecting);
    } catch (const std::exception&) {
    }
  }
  return 0;
}
