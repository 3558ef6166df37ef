#include "platform/Json.hpp"

#include <unordered_map>
#include <utility>
#include <vector>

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

// Refuses a text beyond the bounds before any of it is parsed. Brackets inside strings do not
// count; the text is not otherwise checked here, the parser does that.
void checkBounds(std::string_view text) {
  if (text.size() > kMaxTextBytes)
    throw ReadError("the text is larger than " + std::to_string(kMaxTextBytes) + " bytes");
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth)
        throw ReadError("nesting deeper than " + std::to_string(kMaxDepth) + " levels at byte " + std::to_string(i));
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
}

Value parseValue(std::string_view text) {
  checkBounds(text);
  try {
    return Value::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    throw ReadError(e.what());
  }
}

// Builds an ordered value with an index of the keys of every object being read, so a key is
// placed in constant time instead of by a search through the members read so far.
class OrderedBuilder : public nlohmann::json_sax<Ordered> {
 public:
  Ordered result;

  bool null() override { return put(Ordered(nullptr)); }
  bool boolean(bool v) override { return put(Ordered(v)); }
  bool number_integer(number_integer_t v) override { return put(Ordered(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Ordered(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Ordered(v)); }
  bool string(string_t& v) override { return put(Ordered(std::move(v))); }
  bool binary(binary_t& v) override { return put(Ordered::binary(std::move(v))); }
  bool start_object(std::size_t) override { return open(Ordered::object()); }
  bool key(string_t& k) override {
    open_.back().key = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Ordered::array()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    throw ReadError(e.what());
  }

 private:
  struct Open {
    Ordered value;
    std::unordered_map<std::string, std::size_t> index;  // objects: key -> position
    std::string key;                                     // objects: the key of the next value
  };
  std::vector<Open> open_;

  bool put(Ordered v) {
    if (open_.empty()) {
      result = std::move(v);
      return true;
    }
    Open& top = open_.back();
    if (top.value.is_array()) {
      top.value.get_ref<Ordered::array_t&>().push_back(std::move(v));
      return true;
    }
    // A repeated key keeps its first position and takes the last value.
    auto& members = static_cast<Ordered::object_t::Container&>(top.value.get_ref<Ordered::object_t&>());
    const auto [it, fresh] = top.index.try_emplace(top.key, members.size());
    if (fresh) {
      members.emplace_back(std::move(top.key), std::move(v));
    } else {
      members[it->second].second = std::move(v);
    }
    return true;
  }
  bool open(Ordered v) {
    open_.push_back(Open{std::move(v), {}, {}});
    return true;
  }
  bool close() {
    Ordered done = std::move(open_.back().value);
    open_.pop_back();
    return put(std::move(done));
  }
};

Ordered parseOrderedValue(std::string_view text) {
  checkBounds(text);
  OrderedBuilder builder;
  try {
    Ordered::sax_parse(text.begin(), text.end(), &builder);
  } catch (const nlohmann::json::exception& e) {
    throw ReadError(e.what());
  }
  return std::move(builder.result);
}

}  // namespace

Value parse(std::string_view text) { return parseValue(text); }
Ordered parseOrdered(std::string_view text) { return parseOrderedValue(text); }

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
