// JSONValue: an in-memory JSON document (tool schemas, tool arguments, wire fragments).
//
// A plain value: copied on assignment, immutable once shared, safe to read from any thread.
// Every number is a double; integers are told apart only when written (an integral double in
// the signed 64-bit range is written as an integer). Equality is structural: numbers compare as
// doubles (0 == -0, NaN equals nothing), objects as maps. Hashing agrees with equality.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/json_coding.h"

namespace velta {

class JSONValue {
 public:
  enum class Kind { null, boolean, number, string, array, object };
  using Array = std::vector<JSONValue>;
  using Object = std::map<std::string, JSONValue>;

  JSONValue() = default;  // null
  JSONValue(std::nullptr_t) {}
  JSONValue(bool value) : storage_(value) {}
  JSONValue(double value) : storage_(value) {}
  JSONValue(int value) : storage_(double(value)) {}
  JSONValue(int64_t value) : storage_(double(value)) {}
  JSONValue(std::string value) : storage_(std::move(value)) {}
  JSONValue(const char* value) : storage_(std::string(value)) {}
  JSONValue(Array value) : storage_(std::move(value)) {}
  JSONValue(Object value) : storage_(std::move(value)) {}

  // The `object` case with no members.
  static const JSONValue& emptyObject();

  // Reads one JSON document (any value may stand at the top). nullopt for invalid text and for
  // arrays and objects nested more than 512 deep.
  static std::optional<JSONValue> parse(std::string_view text);

  // Compact JSON text; "{}" when the value holds a non-finite number.
  std::string jsonString() const;

  Kind kind() const { return static_cast<Kind>(storage_.index()); }
  bool isNull() const { return kind() == Kind::null; }
  const bool* asBool() const { return std::get_if<bool>(&storage_); }
  const double* asNumber() const { return std::get_if<double>(&storage_); }
  const std::string* asString() const { return std::get_if<std::string>(&storage_); }
  const Array* asArray() const { return std::get_if<Array>(&storage_); }
  const Object* asObject() const { return std::get_if<Object>(&storage_); }
  // The member under `key` of an object; nullptr for a missing key or a value of another kind.
  const JSONValue* member(std::string_view key) const;

  // Reading from a JSON library value; throws DecodingError("unrecognized JSON value") for a
  // value that fits no case.
  static JSONValue fromJSON(const Json& json);
  static JSONValue fromJSON(const nlohmann::ordered_json& json);

  // Writing as the plain JSON value it holds. Throws std::invalid_argument for a non-finite
  // number anywhere inside.
  Json toJSON() const;
  nlohmann::ordered_json toOrderedJSON() const;

  friend bool operator==(const JSONValue& a, const JSONValue& b) { return a.storage_ == b.storage_; }

  size_t hash() const;

 private:
  template <typename J>
  static JSONValue fromLibrary(const J& json);
  template <typename J>
  J toLibrary() const;

  std::variant<std::monostate, bool, double, std::string, Array, Object> storage_;
};

}  // namespace velta

template <>
struct std::hash<velta::JSONValue> {
  size_t operator()(const velta::JSONValue& value) const noexcept { return value.hash(); }
};
