/*
 * Builds decode error messages and decodes a JSON value into bool, string, int64_t, uint32_t or
 * double. describe names the value's kind and content, and each decoder returns either the value
 * or a message that says whether the type or the value was wrong.
 */
#include "base/json_decode.h"

#include <fmt/format.h>
#include <limits>

namespace base::json {

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "unit value";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>() ? "true" : "false");
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<uint64_t>());
    case Json::value_t::number_float:
      // Floats and strings are shown as serialized JSON, so a string keeps its quotes: string
      // "abc".
      return fmt::format("floating point `{}`", value.dump());
    case Json::value_t::string:
      return fmt::format("string {}", value.dump());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

std::string invalid_value(const Json& value, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe(value), expected);
}

std::string invalid_length(size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

base::Result<bool> Decoder<bool>::decode(const Json& value) {
  if (!value.is_boolean()) return base::fail(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

base::Result<std::string> Decoder<std::string>::decode(const Json& value) {
  if (!value.is_string()) return base::fail(invalid_type(value, "a string"));
  return value.get<std::string>();
}

base::Result<int64_t> Decoder<int64_t>::decode(const Json& value) {
  // Non-negative integers may be stored as unsigned, so both kinds are checked; only an unsigned
  // value above the int64_t maximum fails, as an invalid value.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<int64_t>();
  if (value.is_number_unsigned()) {
    auto v = value.get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return base::fail(invalid_value(value, "i64"));
    return static_cast<int64_t>(v);
  }
  return base::fail(invalid_type(value, "i64"));
}

base::Result<uint32_t> Decoder<uint32_t>::decode(const Json& value) {
  if (value.is_number_unsigned()) {
    auto v = value.get<uint64_t>();
    // For example, 4294967296 fails as an invalid value, not an invalid type.
    if (v > std::numeric_limits<uint32_t>::max()) return base::fail(invalid_value(value, "u32"));
    return static_cast<uint32_t>(v);
  }
  // Only negative integers reach this line, since unsigned ones returned above: -1 is an invalid
  // value, while 1.0 is an invalid type.
  if (value.is_number_integer()) return base::fail(invalid_value(value, "u32"));
  return base::fail(invalid_type(value, "u32"));
}

base::Result<double> Decoder<double>::decode(const Json& value) {
  // Any number is accepted and converted, integers included.
  if (!value.is_number()) return base::fail(invalid_type(value, "f64"));
  return value.get<double>();
}

}  // namespace base::json
