#pragma once
// Strict JSON reading and the writers every library shares.
//
// Reading is strict: an integer takes only an exact integral number in range (never a
// fraction, never a boolean), a double takes any number but no boolean, and callers can tell
// a missing key from a null one. Writing refuses non-finite numbers instead of emitting null.
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace vesk::platform::json {

using Value = nlohmann::json;            // keys sorted (std::map)
using Ordered = nlohmann::ordered_json;  // keys in insertion / document order

struct ReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct WriteError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Every text we read is bounded: nesting deeper than kMaxDepth arrays and objects, or a text
// longer than kMaxTextBytes, is a ReadError like any malformed text.
inline constexpr std::size_t kMaxDepth = 128;
inline constexpr std::size_t kMaxTextBytes = std::size_t{4} << 20;

// Parses a whole text. Throws ReadError on malformed input; never aborts.
Value parse(std::string_view text);
// The same, keeping members in document order (a repeated key keeps its first position and
// its last value).
Ordered parseOrdered(std::string_view text);

template <class J>
concept JsonType = std::same_as<J, Value> || std::same_as<J, Ordered>;

// The member `key` of `obj`, or nullptr when absent. Throws ReadError when `obj` is no object.
template <JsonType J>
const J* member(const J& obj, std::string_view key) {
  if (!obj.is_object()) throw ReadError("expected an object");
  auto it = obj.find(std::string(key));
  return it == obj.end() ? nullptr : &*it;
}

// Strict conversion of one value. `what` names the value in the error text.
template <class T, JsonType J>
T as(const J& v, std::string_view what) {
  auto fail = [&](const char* expected) -> T {
    throw ReadError(std::string(what) + ": expected " + expected);
  };
  if constexpr (std::same_as<T, bool>) {
    if (!v.is_boolean()) return fail("a boolean");
    return v.template get<bool>();
  } else if constexpr (std::same_as<T, std::string>) {
    if (!v.is_string()) return fail("a string");
    return v.template get<std::string>();
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!v.is_number()) return fail("a number");
    const double d = v.template get<double>();
    if constexpr (std::same_as<T, float>) {
      if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) return fail("a float");
    }
    return static_cast<T>(d);
  } else if constexpr (std::is_integral_v<T>) {
    if (v.is_number_unsigned()) {
      const auto u = v.template get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return fail("an integer in range");
      return static_cast<T>(u);
    }
    if (v.is_number_integer()) {
      const auto i = v.template get<std::int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        if (i < 0) return fail("an integer in range");
        if (static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
          return fail("an integer in range");
      } else {
        if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            i > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
          return fail("an integer in range");
      }
      return static_cast<T>(i);
    }
    if (v.is_number_float()) {
      // "2.0" and "2e0" are exact integers; 1.5 is not.
      const double d = v.template get<double>();
      if (!std::isfinite(d) || std::trunc(d) != d) return fail("an integer");
      // The long double comparisons keep the bounds exact for 64-bit types.
      if (static_cast<long double>(d) < static_cast<long double>(std::numeric_limits<T>::min()) ||
          static_cast<long double>(d) > static_cast<long double>(std::numeric_limits<T>::max()))
        return fail("an integer in range");
      if constexpr (sizeof(T) == 8) {
        // 2^63 and 2^64 are representable as doubles but not in the type.
        if (static_cast<long double>(d) >= std::ldexp(1.0L, std::numeric_limits<T>::digits))
          return fail("an integer in range");
      }
      return static_cast<T>(d);
    }
    return fail("an integer");
  } else {
    static_assert(sizeof(T) == 0, "unsupported JSON conversion");
  }
}

// A member that must be present and not null.
template <class T, JsonType J>
T required(const J& obj, std::string_view key) {
  const J* m = member(obj, key);
  if (m == nullptr) throw ReadError(std::string(key) + ": missing");
  if (m->is_null()) throw ReadError(std::string(key) + ": null");
  return as<T>(*m, key);
}

// A member that may be missing or null (both give no value); present values are strict.
template <class T, JsonType J>
std::optional<T> optional(const J& obj, std::string_view key) {
  const J* m = member(obj, key);
  if (m == nullptr || m->is_null()) return std::nullopt;
  return as<T>(*m, key);
}

// Throws WriteError when `v` holds a NaN or an infinity anywhere.
void requireFinite(const Value& v);
void requireFinite(const Ordered& v);

// Compact text in the value's own key order. Throws WriteError on a non-finite number or text
// that is not valid UTF-8.
std::string dump(const Ordered& v, int indent = -1);
std::string dump(const Value& v, int indent = -1);

// The canonical form of recording files: keys sorted, "/" written as "\/", non-ASCII as raw
// UTF-8, doubles in shortest round-trip form. Compact unless `pretty`.
std::string canonical(const Value& v, bool pretty = false);

}  // namespace vesk::platform::json
