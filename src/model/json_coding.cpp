#include "model/json_coding.h"

#include <cmath>

#include "platform/iso_date.h"
#include "platform/text.h"

namespace velta {

DecodingError::DecodingError(std::string path, std::string problem)
    : std::runtime_error(path.empty() ? problem : path + ": " + problem),
      path_(std::move(path)),
      problem_(std::move(problem)) {}

DecodingError DecodingError::within(std::string_view component) const {
  std::string path(component);
  if (!path_.empty()) {
    if (path_.front() != '[') path += '.';
    path += path_;
  }
  return DecodingError(std::move(path), problem_);
}

namespace coding {

void requireObject(const Json& json) {
  if (!json.is_object()) throw DecodingError("", "expected an object");
}

std::string Codec<std::string>::decode(const Json& json) {
  if (!json.is_string()) throw DecodingError("", "expected a string");
  return json.get<std::string>();
}

Json Codec<std::string>::encode(const std::string& value) { return value; }

bool Codec<bool>::decode(const Json& json) {
  if (!json.is_boolean()) throw DecodingError("", "expected a boolean");
  return json.get<bool>();
}

int64_t Codec<int64_t>::decode(const Json& json) {
  if (json.is_number_integer() && !json.is_number_unsigned()) return json.get<int64_t>();
  if (json.is_number_unsigned()) {
    auto value = json.get<uint64_t>();
    if (value <= uint64_t(std::numeric_limits<int64_t>::max())) return int64_t(value);
    throw DecodingError("", "number does not fit a 64-bit integer");
  }
  if (json.is_number_float()) {
    double value = json.get<double>();
    if (std::isfinite(value) && value == std::trunc(value) && value >= -9223372036854775808.0 &&
        value < 9223372036854775808.0) {
      return int64_t(value);
    }
    throw DecodingError("", "expected an integer");
  }
  throw DecodingError("", "expected an integer");
}

int32_t Codec<int32_t>::decode(const Json& json) {
  int64_t value = Codec<int64_t>::decode(json);
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    throw DecodingError("", "number does not fit a 32-bit integer");
  }
  return int32_t(value);
}

double Codec<double>::decode(const Json& json) {
  if (!json.is_number()) throw DecodingError("", "expected a number");
  return json.get<double>();
}

Json Codec<double>::encode(double value) { return std::isfinite(value) ? value : 0.0; }

Date Codec<Date>::decode(const Json& json) {
  if (!json.is_string()) throw DecodingError("", "expected a date string");
  if (auto date = parseISO8601(json.get_ref<const std::string&>())) return *date;
  throw DecodingError("", "expected date string to be ISO8601-formatted");
}

Json Codec<Date>::encode(Date value) { return formatISO8601(value); }

Uuid Codec<Uuid>::decode(const Json& json) {
  if (!json.is_string()) throw DecodingError("", "expected a UUID string");
  if (auto id = Uuid::parse(json.get_ref<const std::string&>())) return *id;
  throw DecodingError("", "attempted to decode UUID from invalid UUID string");
}

}  // namespace coding

std::string encodeJSONFile(const Json& json) {
  return json.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string encodeJSONCompact(const Json& json) {
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json decodeJSONText(std::string_view text) {
  Json json = Json::parse(text, nullptr, false);
  if (json.is_discarded()) throw DecodingError("", "the data is not valid JSON");
  return json;
}

}  // namespace velta
