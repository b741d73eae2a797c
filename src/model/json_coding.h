// The shared JSON coding of the program's records.
//
// Rules: keys are the property names; an absent optional is left out, and a missing key or null
// reads as absent; a missing required key, a wrong JSON type or an unknown enumeration name fails
// the whole record with a DecodingError that names the key path ("steps[2].status: ..."). Keys of
// other names are ignored. Dates are ISO-8601 UTC text with whole seconds; UUIDs upper-case text.
//
// A record type T takes part by providing `static T fromJSON(const Json&)` and
// `Json toJSON() const`; an enumeration without payloads by specialising EnumNames<E>.
// Pure functions; safe from any thread.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/clock.h"
#include "platform/uuid.h"

namespace velta {

using Json = nlohmann::json;

// A record that could not be read. what() is "<path>: <problem>", or the problem alone at the top.
class DecodingError : public std::runtime_error {
 public:
  DecodingError(std::string path, std::string problem);
  const std::string& path() const { return path_; }
  const std::string& problem() const { return problem_; }
  // The same error seen from the enclosing object or array ("key" or "[3]").
  DecodingError within(std::string_view component) const;

 private:
  std::string path_;
  std::string problem_;
};

// Names of an enumeration without payloads, in declaration order; the enumerators must be
// 0, 1, 2, ... Specialise with `static constexpr std::array<std::string_view, N> names`.
template <typename E>
struct EnumNames;

template <typename E>
concept NamedEnum = std::is_enum_v<E> && requires { EnumNames<E>::names; };

template <NamedEnum E>
constexpr std::string_view enumName(E value) {
  return EnumNames<E>::names[static_cast<size_t>(value)];
}

// Exact, case-sensitive match against the names; anything else is nullopt.
template <NamedEnum E>
constexpr std::optional<E> enumFromName(std::string_view name) {
  const auto& names = EnumNames<E>::names;
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<E>(i);
  }
  return std::nullopt;
}

template <NamedEnum E>
constexpr auto enumCases() {
  std::array<E, EnumNames<E>::names.size()> all{};
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<E>(i);
  return all;
}

namespace coding {

template <typename T>
concept Record = requires(const T& value, const Json& json) {
  { T::fromJSON(json) } -> std::same_as<T>;
  { value.toJSON() } -> std::same_as<Json>;
};

template <typename T>
struct Codec;

template <>
struct Codec<std::string> {
  static std::string decode(const Json& json);
  static Json encode(const std::string& value);
};
template <>
struct Codec<bool> {
  static bool decode(const Json& json);
  static Json encode(bool value) { return value; }
};
template <>
struct Codec<int64_t> {
  static int64_t decode(const Json& json);
  static Json encode(int64_t value) { return value; }
};
template <>
struct Codec<int32_t> {
  static int32_t decode(const Json& json);
  static Json encode(int32_t value) { return value; }
};
template <>
struct Codec<double> {
  static double decode(const Json& json);
  // Non-finite numbers never reach the writer: they are written as 0.
  static Json encode(double value);
};
template <>
struct Codec<Date> {
  static Date decode(const Json& json);
  static Json encode(Date value);
};
template <>
struct Codec<Uuid> {
  static Uuid decode(const Json& json);
  static Json encode(const Uuid& value) { return value.toString(); }
};

template <NamedEnum E>
struct Codec<E> {
  static E decode(const Json& json) {
    if (!json.is_string()) throw DecodingError("", "expected a string");
    const auto& text = json.get_ref<const std::string&>();
    if (auto value = enumFromName<E>(text)) return *value;
    throw DecodingError("", "unknown value \"" + text + "\"");
  }
  static Json encode(E value) { return std::string(enumName(value)); }
};

template <Record T>
struct Codec<T> {
  static T decode(const Json& json) { return T::fromJSON(json); }
  static Json encode(const T& value) { return value.toJSON(); }
};

template <typename T>
struct Codec<std::vector<T>> {
  static std::vector<T> decode(const Json& json) {
    if (!json.is_array()) throw DecodingError("", "expected an array");
    std::vector<T> out;
    out.reserve(json.size());
    for (size_t i = 0; i < json.size(); ++i) {
      try {
        out.push_back(Codec<T>::decode(json[i]));
      } catch (const DecodingError& e) {
        throw e.within("[" + std::to_string(i) + "]");
      }
    }
    return out;
  }
  static Json encode(const std::vector<T>& values) {
    Json out = Json::array();
    for (const auto& value : values) out.push_back(Codec<T>::encode(value));
    return out;
  }
};

template <typename T>
T decode(const Json& json) {
  return Codec<T>::decode(json);
}

template <typename T>
Json encode(const T& value) {
  return Codec<T>::encode(value);
}

// Throws DecodingError("", "expected an object") unless `json` is an object.
void requireObject(const Json& json);

// The value under `key`; missing or null throws.
template <typename T>
T required(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) throw DecodingError(std::string(key), "missing required key");
  try {
    return Codec<T>::decode(*it);
  } catch (const DecodingError& e) {
    throw e.within(key);
  }
}

// The value under `key`, or nullopt when it is missing or null; a present value of the wrong
// type still throws.
template <typename T>
std::optional<T> optional(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  try {
    return Codec<T>::decode(*it);
  } catch (const DecodingError& e) {
    throw e.within(key);
  }
}

template <typename T>
void put(Json& object, std::string_view key, const T& value) {
  object[std::string(key)] = Codec<T>::encode(value);
}

// Leaves the key out when the value is absent.
template <typename T>
void put(Json& object, std::string_view key, const std::optional<T>& value) {
  if (value) object[std::string(key)] = Codec<T>::encode(*value);
}

}  // namespace coding

// Pretty-printed text with sorted keys, as the program's JSON files hold it. Invalid UTF-8 in
// strings is repaired (U+FFFD), never thrown.
std::string encodeJSONFile(const Json& json);

// Compact one-line text (audit log, wire bodies), with the same UTF-8 repair.
std::string encodeJSONCompact(const Json& json);

// Parses file text; malformed text throws DecodingError("", "the data is not valid JSON").
Json decodeJSONText(std::string_view text);

}  // namespace velta
