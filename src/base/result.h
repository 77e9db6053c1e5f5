#pragma once
// A value or an error text: the one way failures travel through the program.

#include <expected>
#include <string>

namespace base {

template <class T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace base
