#include "format/Session.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "format/SessionIO.hpp"

namespace vesk {
namespace fs = std::filesystem;

namespace {

bool somethingAt(const fs::path& p) {
  std::error_code ec;
  const auto st = fs::symlink_status(p, ec);
  return !ec && st.type() != fs::file_type::not_found;
}

SessionMeta openMeta(const fs::path& directory) {
  const fs::path metaPath = directory / "meta.json";
  if (!somethingAt(metaPath)) throw FormatError::missingFile(metaPath.string());
  return SessionMeta::decodeFile(fileio::readWholeFile(metaPath));
}

// The name in canonical composed form, so that a name stored decomposed sorts like the same
// name typed composed. Names that are not UTF-8 keep their bytes.
std::string composedName(const std::string& name) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || nfc == nullptr) return name;
  const icu::UnicodeString src = icu::UnicodeString::fromUTF8(name);
  icu::UnicodeString dst = nfc->normalize(src, status);
  if (U_FAILURE(status)) return name;
  std::string out;
  dst.toUTF8String(out);
  return out;
}

}  // namespace

Session::Session(fs::path directory) : directory_(std::move(directory)), meta_(openMeta(directory_)) {}

std::vector<AccelSample> Session::samples() const { return AccelReader::read(accelURL()); }
std::vector<InputRecord> Session::inputs() const { return JSONL::read<InputRecord>(inputURL()); }
std::vector<TapLabel> Session::labels() const { return JSONL::read<TapLabel>(labelsURL()); }
std::vector<Mark> Session::marks() const { return JSONL::read<Mark>(marksURL()); }

std::vector<std::vector<TapLabel>> Session::labelGroups() const {
  std::map<std::int64_t, std::vector<TapLabel>> byGroup;
  for (auto& label : labels()) byGroup[label.group].push_back(std::move(label));
  std::vector<std::vector<TapLabel>> out;
  out.reserve(byGroup.size());
  for (auto& [group, members] : byGroup) {
    std::stable_sort(members.begin(), members.end(),
                     [](const TapLabel& a, const TapLabel& b) { return a.indexInGroup < b.indexInGroup; });
    out.push_back(std::move(members));
  }
  return out;
}

std::vector<Session> Session::discover(const fs::path& root, std::optional<Split> expecting) {
  struct Entry {
    std::string key;
    std::string raw;
    fs::path path;
  };
  std::vector<Entry> entries;
  for (const auto& e : fs::directory_iterator(root)) {
    std::string raw = e.path().filename().string();
    entries.push_back(Entry{composedName(raw), raw, e.path()});
  }
  // UTF-8 byte order is code-point order; the raw bytes break ties between names that only
  // differ in how they are composed.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.key != b.key ? a.key < b.key : a.raw < b.raw;
  });
  std::vector<Session> sessions;
  for (const auto& entry : entries) {
    if (!somethingAt(entry.path / "meta.json")) continue;
    Session session(entry.path);
    if (expecting && session.meta().split != *expecting)
      throw FormatError::splitMismatch(session.meta().sessionId, session.meta().split, *expecting);
    sessions.push_back(std::move(session));
  }
  return sessions;
}

}  // namespace vesk
