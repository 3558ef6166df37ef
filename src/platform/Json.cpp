#include "platform/Json.hpp"

namespace vesk::platform::json {
namespace {

template <class J>
void checkFinite(const J& v) {
  if (v.is_number_float()) {
    if (!std::isfinite(v.template get<double>())) throw WriteError("non-finite number");
  } else if (v.is_structured()) {
    for (const auto& e : v) checkFinite(e);
  }
}

template <class J>
std::string dumpChecked(const J& v, int indent) {
  checkFinite(v);
  try {
    return v.dump(indent, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    throw WriteError(e.what());
  }
}

template <class J>
J parseAs(std::string_view text) {
  try {
    return J::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    throw ReadError(e.what());
  }
}

}  // namespace

Value parse(std::string_view text) { return parseAs<Value>(text); }
Ordered parseOrdered(std::string_view text) { return parseAs<Ordered>(text); }

void requireFinite(const Value& v) { checkFinite(v); }
void requireFinite(const Ordered& v) { checkFinite(v); }

std::string dump(const Ordered& v, int indent) { return dumpChecked(v, indent); }
std::string dump(const Value& v, int indent) { return dumpChecked(v, indent); }

std::string canonical(const Value& v, bool pretty) {
  const std::string text = dumpChecked(v, pretty ? 2 : -1);
  // A "/" can only occur inside a string token, so escaping every one is exact.
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '/') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace vesk::platform::json
