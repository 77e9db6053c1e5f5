#pragma once
// Typed reads of JSON values with the reader's reason texts
// ("invalid type: string \"5\", expected i64"), shared by command arguments
// and by the records the host decodes from the page.

#include <cstdint>
#include <string>
#include <vector>

#include "desktop/types.h"

namespace desktop::json {

// How a value is named in a reason text: "integer `5`", "string \"a\"",
// "boolean `true`", "floating point `1.5`", "unit value", "sequence", "map".
std::string describe(const Json& value);

std::string invalid_type(const Json& value, std::string_view expected);
std::string invalid_value(const Json& value, std::string_view expected);
std::string invalid_length(size_t length, std::string_view expected);

// Decoder for one value type; specialised for every type a command takes.
template <class T>
struct Decoder;

template <>
struct Decoder<bool> {
  static base::Result<bool> decode(const Json& value);
};
template <>
struct Decoder<std::string> {
  static base::Result<std::string> decode(const Json& value);
};
template <>
struct Decoder<int64_t> {
  static base::Result<int64_t> decode(const Json& value);
};
template <>
struct Decoder<uint32_t> {
  static base::Result<uint32_t> decode(const Json& value);
};
template <class T>
struct Decoder<std::vector<T>> {
  static base::Result<std::vector<T>> decode(const Json& value) {
    if (!value.is_array()) return base::fail(invalid_type(value, "a sequence"));
    std::vector<T> out;
    out.reserve(value.size());
    for (const auto& item : value) {
      auto decoded = Decoder<T>::decode(item);
      if (!decoded) return base::fail(std::move(decoded.error()));
      out.push_back(std::move(*decoded));
    }
    return out;
  }
};

}  // namespace desktop::json
