#pragma once
// Strict standard base64 (RFC 4648, padded) for keys and signatures.

#include <optional>
#include <string>
#include <string_view>

namespace desktop::plugins::updater {

// The decoded bytes, or nullopt when `text` is not padded standard base64.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace desktop::plugins::updater
