/*
 * Decodes the backend's speech key answer into a DeepgramSession. It accepts either an object
 * keyed by name or a three-element array in order. A watcher passed to the JSON parser sees each
 * key as it is parsed, which lets a repeated member be refused. Type checks then run in the order
 * key, model, expires_in, and the text of the first failure is returned.
 */
#include "listening/speech_key.h"

#include <fmt/format.h>

#include <set>

#include "base/json_parse.h"

namespace listening {
namespace {

base::Result<std::string> text_member(const desktop::Json& value, const char* name) {
  if (!value.is_string()) return base::fail(fmt::format("invalid type for `{}`", name));
  return value.get<std::string>();
}

// Accepts any non-negative integer: 0 and 3600 pass, while -1 and 1.5 fail.
base::Result<uint64_t> lifetime(const desktop::Json& value) {
  if (!value.is_number_unsigned() && !(value.is_number_integer() && value.get<int64_t>() >= 0))
    return base::fail("invalid type for `expires_in`");
  return value.get<uint64_t>();
}

}  // namespace

base::Result<DeepgramSession> deserialize_deepgram_session(std::string_view json) {
  // One of the three members named twice is refused, so the parse watches the
  // top-level keys; other members are ignored, repeated or not.
  bool repeated = false;
  std::set<std::string> seen;
  auto watch = [&](size_t depth, const std::string& name) {
    // Only depth 1 counts, meaning the outermost object's own keys; a "key" inside a nested value
    // is ignored.
    if (depth == 1 && (name == "key" || name == "model" || name == "expires_in") &&
        !seen.insert(name).second)
      repeated = true;
  };
  auto parsed = base::parse_json(json, {}, watch);
  if (!parsed) return base::fail(fmt::format("not JSON, expected {}", deepgram_session_expecting));
  const desktop::Json& value = *parsed;

  const desktop::Json *key = nullptr, *model = nullptr, *expires = nullptr;
  if (value.is_array()) {
    if (value.size() != 3)
      return base::fail(fmt::format("invalid length {}, expected {} with 3 elements", value.size(),
                                    deepgram_session_expecting));
    // The array form takes its values by position, e.g. ["k", "m", 60], and the repeated-member
    // check does not apply to it.
    key = &value[0], model = &value[1], expires = &value[2];
  } else if (value.is_object()) {
    if (repeated) return base::fail("duplicate field");
    auto find = [&](const char* name) -> const desktop::Json* {
      auto it = value.find(name);
      return it == value.end() ? nullptr : &*it;
    };
    key = find("key"), model = find("model"), expires = find("expires_in");
    if (!key) return base::fail("missing field `key`");
    if (!model) return base::fail("missing field `model`");
    if (!expires) return base::fail("missing field `expires_in`");
  } else {
    return base::fail(fmt::format("invalid type, expected {}", deepgram_session_expecting));
  }
  DeepgramSession session;
  auto k = text_member(*key, "key");
  if (!k) return base::fail(k.error());
  auto m = text_member(*model, "model");
  if (!m) return base::fail(m.error());
  auto e = lifetime(*expires);
  if (!e) return base::fail(e.error());
  session.key = std::move(*k);
  session.model = std::move(*m);
  session.expires_in = *e;
  return session;
}

}  // namespace listening
