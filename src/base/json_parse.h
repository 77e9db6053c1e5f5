#pragma once
// The one way JSON from outside the process becomes a value: page messages,
// backend and speech-service answers, the release manifest and the files the
// program keeps. Nesting and size are bounded while the text is read, so no
// later step that walks a value once per level (copy, dump, comparison)
// can run out of stack, and no text grows into a value beyond reason.

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace base {

struct JsonLimits {
  // Arrays and objects open inside one another, at most. Real inputs nest a
  // handful of levels (a vision request: message, arguments, messages,
  // content, part, image_url); 128 levels cost about 20 KiB of stack in a
  // recursive copy or dump, safe on every thread of the program.
  size_t max_depth = 128;
  // The text's length in bytes, at most. The largest real input is a vision
  // request from the page: up to eight screens, each at most 1568 × 1568
  // RGBA, which as an incompressible PNG in base64 is 13.1 MB, so about
  // 105 MB. 256 MiB leaves room for nineteen such screens and their chat.
  size_t max_bytes = size_t{256} << 20;
};

// Called with each object member's name as it is read; `depth` is 1 for the
// members of an outermost object. Sees repeated names, which the value keeps
// only once (the last one wins).
using JsonKeyWatcher = std::function<void(size_t depth, const std::string& name)>;

// The value of `text`, which must hold exactly one JSON value (white space
// around it allowed), or an error text: "parse error at line 1, column 3:
// …" (the reader's own words), "nested deeper than 128 levels", "JSON text
// of 300000000 bytes is over the limit of 268435456 bytes".
std::expected<nlohmann::json, std::string> parse_json(std::string_view text,
                                                      JsonLimits limits = {});
std::expected<nlohmann::json, std::string> parse_json(std::string_view text, JsonLimits limits,
                                                      const JsonKeyWatcher& on_key);

}  // namespace base
