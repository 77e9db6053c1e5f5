#pragma once
// The websocket request of a live-transcription session, checked before any
// connection is made.

#include <string>
#include <string_view>

#include "desktop/types.h"

namespace listening {

// The service's streaming host. Builds with service overrides (not release
// builds) use the one LUMVO_SPEECH_URL names instead ("ws://127.0.0.1:PORT"
// in tests).
inline constexpr const char* kSpeechServiceUrl = "wss://api.deepgram.com";
inline constexpr const char* kSpeechUrlVariable = "LUMVO_SPEECH_URL";

struct ListenRequest {
  bool tls = true;
  std::string host;
  std::string port;
  std::string target;         // path and query
  std::string authorization;  // "Token {key}"
};

// "/v1/listen?model=…&encoding=linear16&…" with the model as given.
std::string listen_target(std::string_view model);

// The base of the service's address: the override when the build honours it
// and it is set and not empty.
std::string speech_service_base();

// Parses `base` + the listen target and checks the key as a header value.
// Texts: the URL's fault, or "invalid Deepgram key".
base::Result<ListenRequest> make_listen_request(std::string_view base, std::string_view model,
                                                std::string_view key);

}  // namespace listening
