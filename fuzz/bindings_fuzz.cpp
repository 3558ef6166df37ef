// Stored bindings and actions: decoding never crashes and fails only with a DecodingError;
// decoded bindings encode to JSON that decodes to the same bindings; the restore cascade never
// fails.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "emit/VeskAction.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const vesk::ActionBindings b = vesk::ActionBindings::decode(text);
    const vesk::ActionBindings again = vesk::ActionBindings::decode(b.encoded());
    if (!(again == b)) std::abort();
    for (const auto& [count, action] : b.byCount())
      if (action.kind() == vesk::VeskAction::Kind::none) std::abort();
  } catch (const vesk::DecodingError&) {
  }
  try {
    const vesk::VeskAction a = vesk::VeskAction::decode(text);
    if (!(vesk::VeskAction::decode(a.encoded()) == a)) std::abort();
  } catch (const vesk::DecodingError&) {
  }
  (void)vesk::ActionBindings::restored(text, text, text);
  (void)vesk::ActionBindings::restored(std::nullopt, text, std::nullopt);
  return 0;
}
