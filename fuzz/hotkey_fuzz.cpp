// Key-combination parsing: never crashes, fails only with invalidHotkey carrying the input, and
// whatever parses renders to a text that parses back to the same combination.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "emit/HotkeyCombination.hpp"
#include "emit/KeyCodes.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  vesk::HotkeySpec combo;
  try {
    combo = vesk::HotkeySpec::parsing(text);
  } catch (const vesk::EmitError& e) {
    if (e.kind() != vesk::EmitError::Case::invalidHotkey || e.reason().empty()) std::abort();
    return 0;
  }
  const std::string rendered = combo.description();
  vesk::HotkeySpec again;
  try {
    again = vesk::HotkeySpec::parsing(rendered);
  } catch (const vesk::EmitError&) {
    std::abort();
  }
  if (!(again == combo)) std::abort();
  (void)combo.symbolicDescription();
  (void)combo.eventFlags(true);
  if ((combo.releaseFlags(true) & ~combo.eventFlags(true)) != 0) std::abort();
  (void)vesk::KeyCodes::code(text);
  (void)vesk::HotkeyModifiers::named(text);
  return 0;
}
