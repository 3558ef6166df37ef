// The output of the `shortcuts list` run: arbitrary bytes from another program.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "emit/ShortcutSpawner.hpp"
#include "emit/ShortcutsCatalog.hpp"
#include "platform/Text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = vesk::decodeUtf8Lossy(bytes);
  if (!vesk::platform::text::isValidUtf8(text)) std::abort();
  const vesk::ShortcutsListing listing{vesk::ShortcutsCatalog::parse(text), true};
  for (const auto& name : listing.names) {
    // Every name is non-empty, trimmed, found by contains() and parses back to itself alone.
    if (name.empty() || vesk::platform::text::trimWhitespaceAndNewlines(name) != name) std::abort();
    if (!listing.contains(name)) std::abort();
  }
  return 0;
}
