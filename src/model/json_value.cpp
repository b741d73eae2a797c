#include "model/json_value.h"

#include <cmath>
#include <functional>
#include <stdexcept>

namespace velta {

namespace {

// Reading a document into values recurses once per level, so a hostile depth (a model can write
// a million brackets) would overflow the stack.
constexpr size_t kMaxNesting = 512;

bool nestsTooDeep(std::string_view text) {
  size_t depth = 0;
  bool inString = false;
  bool escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxNesting) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace

const JSONValue& JSONValue::emptyObject() {
  static const JSONValue empty{Object{}};
  return empty;
}

std::optional<JSONValue> JSONValue::parse(std::string_view text) {
  if (nestsTooDeep(text)) return std::nullopt;
  Json json = Json::parse(text, nullptr, false);
  if (json.is_discarded()) return std::nullopt;
  try {
    return fromJSON(json);
  } catch (const DecodingError&) {
    return std::nullopt;
  }
}

std::string JSONValue::jsonString() const {
  try {
    return encodeJSONCompact(toJSON());
  } catch (const std::invalid_argument&) {
    return "{}";
  }
}

const JSONValue* JSONValue::member(std::string_view key) const {
  const Object* object = asObject();
  if (object == nullptr) return nullptr;
  auto it = object->find(std::string(key));
  return it == object->end() ? nullptr : &it->second;
}

template <typename J>
JSONValue JSONValue::fromLibrary(const J& json) {
  switch (json.type()) {
    case J::value_t::null:
      return JSONValue();
    case J::value_t::boolean:
      return JSONValue(json.template get<bool>());
    case J::value_t::number_integer:
    case J::value_t::number_unsigned:
    case J::value_t::number_float:
      return JSONValue(json.template get<double>());
    case J::value_t::string:
      return JSONValue(json.template get<std::string>());
    case J::value_t::array: {
      Array items;
      items.reserve(json.size());
      for (const auto& item : json) items.push_back(fromLibrary(item));
      return JSONValue(std::move(items));
    }
    case J::value_t::object: {
      Object members;
      for (auto it = json.begin(); it != json.end(); ++it) members[it.key()] = fromLibrary(it.value());
      return JSONValue(std::move(members));
    }
    default:
      throw DecodingError("", "unrecognized JSON value");
  }
}

JSONValue JSONValue::fromJSON(const Json& json) { return fromLibrary(json); }
JSONValue JSONValue::fromJSON(const nlohmann::ordered_json& json) { return fromLibrary(json); }

template <typename J>
J JSONValue::toLibrary() const {
  switch (kind()) {
    case Kind::null:
      return J(nullptr);
    case Kind::boolean:
      return J(*asBool());
    case Kind::number: {
      double x = *asNumber();
      if (!std::isfinite(x)) throw std::invalid_argument("invalid JSON number: not finite");
      if (x - std::trunc(x) == 0 && x >= -9223372036854775808.0 && x < 9223372036854775808.0) {
        return J(static_cast<int64_t>(x));
      }
      return J(x);
    }
    case Kind::string:
      return J(*asString());
    case Kind::array: {
      J out = J::array();
      for (const auto& item : *asArray()) out.push_back(item.template toLibrary<J>());
      return out;
    }
    case Kind::object: {
      J out = J::object();
      for (const auto& [key, value] : *asObject()) out[key] = value.template toLibrary<J>();
      return out;
    }
  }
  return J(nullptr);
}

Json JSONValue::toJSON() const { return toLibrary<Json>(); }
nlohmann::ordered_json JSONValue::toOrderedJSON() const { return toLibrary<nlohmann::ordered_json>(); }

size_t JSONValue::hash() const {
  size_t seed = std::hash<size_t>{}(storage_.index());
  auto mix = [&seed](size_t h) { seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
  switch (kind()) {
    case Kind::null:
      break;
    case Kind::boolean:
      mix(std::hash<bool>{}(*asBool()));
      break;
    case Kind::number: {
      double x = *asNumber();
      mix(std::hash<double>{}(x == 0 ? 0.0 : x));  // 0 and -0 are equal, so hash alike
      break;
    }
    case Kind::string:
      mix(std::hash<std::string>{}(*asString()));
      break;
    case Kind::array:
      for (const auto& item : *asArray()) mix(item.hash());
      break;
    case Kind::object:
      for (const auto& [key, value] : *asObject()) {
        mix(std::hash<std::string>{}(key));
        mix(value.hash());
      }
      break;
  }
  return seed;
}

}  // namespace velta
