/*
 * Gathers facts about the running machine and converts session metadata to and from JSON.
 * current() hands the system sources to fromSources(), which reduces each to one text and falls
 * back to "unknown" separately for each. Decoding goes from decodeFile() through the parser to
 * fromJson(), which throws on the first bad key it meets; encodeFile() goes the other way through
 * toJson(). The key names in toJson() and fromJson() have to stay in step, or files written here
 * no longer read back.
 */
#include "format/SessionMeta.hpp"

#include <sys/utsname.h>

#include <charconv>
#include <exception>

#include <unicode/utf8.h>

#include "format/SessionIO.hpp"

namespace vesk {
namespace json = platform::json;

namespace {

constexpr std::string_view kUnknown = "unknown";

// System texts are not guaranteed to be UTF-8; ill-formed bytes become U+FFFD so that the
// metadata can always be encoded.
std::string decodeUtf8Lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto length = static_cast<int32_t>(bytes.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c = 0;
    // U8_NEXT moves i past one sequence and sets c negative for an ill-formed one, so start to i
    // spans exactly the bytes just consumed. Well-formed sequences are copied unchanged: an 'A'
    // followed by the byte 0xFF gives "A" and then U+FFFD.
    U8_NEXT(s, i, length, c);
    if (c < 0) out += "\xEF\xBF\xBD";
    else out.append(bytes.data() + start, static_cast<std::size_t>(i - start));
  }
  return out;
}

std::string_view trimAscii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// A system value as text: up to its first zero byte, without surrounding white space;
// "unknown" when it cannot be read or is empty.
std::string systemText(std::string_view raw) {
  // Without a zero byte, find returns npos and the whole text is kept. Cutting before trimming
  // also removes white space that stood just ahead of the zero byte.
  raw = raw.substr(0, raw.find('\0'));
  raw = trimAscii(raw);
  if (raw.empty()) return std::string(kUnknown);
  return decodeUtf8Lossy(raw);
}

std::string readProductName(const std::filesystem::path& file) {
  try {
    return systemText(fileio::readWholeFile(file));
  } catch (const std::exception&) {
    return std::string(kUnknown);
  }
}

std::string readCpuModel(const std::filesystem::path& file) {
  std::string text;
  try {
    text = fileio::readWholeFile(file);
  } catch (const std::exception&) {
    return std::string(kUnknown);
  }
  std::string_view rest(text);
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // Move past this line before looking at it, so that the continue statements below still make
    // progress. A last line without a newline leaves rest empty, which ends the loop.
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (trimAscii(line.substr(0, colon)) != "model name") continue;
    // The first matching line decides, even when its value is blank and the result is "unknown". A
    // line "model name\t: Foo 9" gives "Foo 9".
    return systemText(line.substr(colon + 1));
  }
  return std::string(kUnknown);
}

// Serves both MachineInfo::fromJson and the nested object in SessionMeta::fromJson. The values
// fill MachineInfo by position, so they must follow the order of its fields.
MachineInfo machineFromJson(const json::Value& j) {
  if (!j.is_object()) throw json::ReadError("machine: expected an object");
  return MachineInfo{json::required<std::string>(j, "model"), json::required<std::string>(j, "chip"),
                     json::required<std::string>(j, "os")};
}

}  // namespace

std::string MachineInfo::osVersionFromRelease(std::string_view release) {
  std::uint64_t parts[3] = {0, 0, 0};
  const char* p = release.data();
  const char* end = release.data() + release.size();
  int found = 0;
  while (found < 3 && p < end && *p >= '0' && *p <= '9') {
    const auto [next, ec] = std::from_chars(p, end, parts[found]);
    // A number too large for 64 bits leaves its part at 0 and ends the scan, so
    // "7.99999999999999999999" becomes "7.0.0".
    if (ec != std::errc()) break;
    ++found;
    p = next;
    // Only a dot leads on to another part: "6.1-rc2" stops at the '-' and gives "6.1.0".
    if (p < end && *p == '.') ++p;
    else break;
  }
  if (found == 0) return std::string(kUnknown);
  return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]);
}

MachineInfo MachineInfo::fromSources(const std::filesystem::path& productNameFile,
                                     const std::filesystem::path& cpuinfoFile,
                                     std::string_view kernelRelease) {
  return MachineInfo{readProductName(productNameFile), readCpuModel(cpuinfoFile),
                     osVersionFromRelease(kernelRelease)};
}

MachineInfo MachineInfo::current() {
  struct utsname u {};
  // A failed uname leaves an empty release, which osVersionFromRelease turns into "unknown".
  const std::string release = ::uname(&u) == 0 ? std::string(u.release) : std::string();
  return fromSources("/sys/class/dmi/id/product_name", "/proc/cpuinfo", release);
}

json::Value MachineInfo::toJson() const {
  json::Value j = json::Value::object();
  j["model"] = model;
  j["chip"] = chip;
  j["os"] = os;
  return j;
}

MachineInfo MachineInfo::fromJson(const json::Value& j) { return machineFromJson(j); }

json::Value SessionMeta::toJson() const {
  json::Value j = json::Value::object();
  j["schema"] = schema;
  j["session_id"] = sessionId;
  j["category"] = category;
  j["surface"] = surface;
  j["epoch_mach_ns"] = epochMachNs;
  j["epoch_wall_iso"] = epochWallIso;
  j["report_interval_us"] = reportIntervalUs;
  j["nominal_rate_hz"] = nominalRateHz;
  j["nominal_interval_ns"] = nominalIntervalNs;
  j["duration_ns"] = durationNs;
  j["sample_count"] = sampleCount;
  j["machine"] = machine.toJson();
  j["split"] = split;
  j["expected_triggers"] = expectedTriggers;
  j["operator_notes"] = operatorNotes;
  j["tool_version"] = toolVersion;
  return j;
}

SessionMeta SessionMeta::fromJson(const json::Value& j) {
  if (!j.is_object()) throw json::ReadError("meta.json: expected an object");
  // Checked ahead of the other keys, so a missing machine is reported first even when several keys
  // are bad.
  const json::Value* machine = json::member(j, "machine");
  if (machine == nullptr) throw json::ReadError("machine: missing");
  if (machine->is_null()) throw json::ReadError("machine: null");
  // The values fill SessionMeta by position, so their order must match the struct's fields;
  // swapping two integers such as duration_ns and sample_count would still compile. The list is
  // evaluated from left to right, so the first bad key in this order is the one reported.
  return SessionMeta{
      json::required<std::int64_t>(j, "schema"),
      json::required<std::string>(j, "session_id"),
      requiredEnum<Category>(j, "category"),
      requiredEnum<Surface>(j, "surface"),
      json::required<std::int64_t>(j, "epoch_mach_ns"),
      json::required<std::string>(j, "epoch_wall_iso"),
      json::required<std::int64_t>(j, "report_interval_us"),
      json::required<double>(j, "nominal_rate_hz"),
      json::required<std::int64_t>(j, "nominal_interval_ns"),
      json::required<std::int64_t>(j, "duration_ns"),
      json::required<std::int64_t>(j, "sample_count"),
      machineFromJson(*machine),
      requiredEnum<Split>(j, "split"),
      json::required<std::int64_t>(j, "expected_triggers"),
      json::required<std::string>(j, "operator_notes"),
      json::required<std::string>(j, "tool_version"),
  };
}

std::string SessionMeta::encodeFile() const { return json::canonical(toJson(), true); }

SessionMeta SessionMeta::decodeFile(std::string_view bytes) { return fromJson(json::parse(bytes)); }

}  // namespace vesk
