#pragma once
// The metadata of one recording session ("meta.json") and the machine it was recorded on.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "format/SessionVocabulary.hpp"
#include "platform/Json.hpp"

namespace vesk {

struct MachineInfo {
  std::string model;
  std::string chip;
  std::string os;  // "major.minor.patch"

  // The running machine; a value that cannot be read is "unknown", the others unaffected.
  static MachineInfo current();

  // The same, read from the given sources: the DMI product-name file, a cpuinfo file and the
  // kernel release text (as uname(2) reports it).
  static MachineInfo fromSources(const std::filesystem::path& productNameFile,
                                 const std::filesystem::path& cpuinfoFile,
                                 std::string_view kernelRelease);

  // "6.1.0-18-amd64" -> "6.1.0", "5.10" -> "5.10.0"; "unknown" when no version number leads.
  static std::string osVersionFromRelease(std::string_view release);

  platform::json::Value toJson() const;
  // Strict: every key present with a string; unknown keys ignored.
  static MachineInfo fromJson(const platform::json::Value& j);
};

struct SessionMeta {
  std::int64_t schema;
  std::string sessionId;
  Category category;
  Surface surface;
  std::int64_t epochMachNs;
  std::string epochWallIso;
  std::int64_t reportIntervalUs;
  double nominalRateHz;
  std::int64_t nominalIntervalNs;
  std::int64_t durationNs;
  std::int64_t sampleCount;
  MachineInfo machine;
  Split split;
  std::int64_t expectedTriggers;
  std::string operatorNotes;
  std::string toolVersion;

  platform::json::Value toJson() const;
  static SessionMeta fromJson(const platform::json::Value& j);

  // The exact bytes of "meta.json": pretty-printed, sorted keys, "/" escaped. Throws
  // platform::json::WriteError for a non-finite rate or text that is not UTF-8.
  std::string encodeFile() const;
  // Decodes a whole "meta.json". Throws platform::json::ReadError naming the bad key.
  static SessionMeta decodeFile(std::string_view bytes);
};

}  // namespace vesk
