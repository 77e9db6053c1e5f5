#pragma once
// The backend's answer to a speech key request.

#include <cstdint>
#include <string>
#include <string_view>

#include "desktop/types.h"

namespace listening {

struct DeepgramSession {
  std::string key;  // a secret: handed to the session, never stored or logged
  std::string model;
  uint64_t expires_in = 0;  // read for validity only
};

inline constexpr const char* deepgram_session_expecting = "struct DeepgramSession";

// An object with `key`, `model` and `expires_in` (each once, in any order,
// other members ignored), or an array of exactly those three values in order.
base::Result<DeepgramSession> deserialize_deepgram_session(std::string_view json);

}  // namespace listening
