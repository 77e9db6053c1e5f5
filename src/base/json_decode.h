#pragma once
// Typed reads of JSON values with the reader's reason texts
// ("invalid type: string \"5\", expected i64"): the one way the arguments of
// host commands, framework operations and plugins, and the records decoded
// from the page and the backend, become values.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace base::json {

using Json = nlohmann::json;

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
// Any number, as a double (the range checks are the caller's).
template <>
struct Decoder<double> {
  static base::Result<double> decode(const Json& value);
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

// Why one named argument could not be read: absent (or the arguments are no
// object), or present with the decoder's reason.
struct ArgError {
  bool missing = false;
  std::string reason;
};

// The member `key` of `args`, decoded as T. Callers word the error their own way.
template <class T>
std::expected<T, ArgError> decode_arg(const Json& args, std::string_view key) {
  if (!args.is_object()) return std::unexpected(ArgError{true, {}});
  auto it = args.find(key);
  if (it == args.end()) return std::unexpected(ArgError{true, {}});
  auto value = Decoder<T>::decode(*it);
  if (!value) return std::unexpected(ArgError{false, std::move(value.error())});
  return std::move(*value);
}

}  // namespace base::json
