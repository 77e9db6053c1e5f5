/*
 * Turns the speech service's base address, a model name and a key into the parts of a websocket
 * request, refusing whatever it cannot carry unchanged. listen_target fixes the audio format and
 * result options of the query, and speech_service_base picks the base address. make_listen_request
 * splits the base into scheme, host, port and path, then checks each part and the authorization
 * value byte by byte, returning failure text instead of escaping anything.
 */
#include "listening/listen_request.h"

#include <cstdlib>

#include <fmt/format.h>

namespace listening {
namespace {

// Characters a request target may carry as they are (RFC 3986 unreserved,
// sub-delims, ":", "@", "/", "?" and the "%" of an escape).
bool target_char(unsigned char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '@':
    case '/':
    case '?':
    case '%':
      return true;
    default:
      return false;
  }
}

bool host_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.';
}

}  // namespace

std::string listen_target(std::string_view model) {
  return fmt::format(
      "/v1/listen?model={}&encoding=linear16&sample_rate=16000&channels=1&interim_results=true"
      "&endpointing=300&utterance_end_ms=1500&punctuate=true&smart_format=true",
      model);
}

std::string speech_service_base() {
#ifdef LUMVO_SERVICE_OVERRIDES_ON
  const char* value = std::getenv(kSpeechUrlVariable);
  if (value == nullptr || *value == '\0') return kSpeechServiceUrl;
  std::string base(value);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
#else
  return kSpeechServiceUrl;
#endif
}

base::Result<ListenRequest> make_listen_request(std::string_view base, std::string_view model,
                                                std::string_view key) {
  ListenRequest request;
  std::string_view rest;
  if (base.starts_with("wss://")) {
    request.tls = true;
    rest = base.substr(6);
  } else if (base.starts_with("ws://")) {
    request.tls = false;
    rest = base.substr(5);
  } else {
    return base::fail("URL error: URL scheme not supported");
  }
  const auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? "" : rest.substr(slash);
  const auto colon = authority.rfind(':');
  std::string_view host = authority.substr(0, colon);
  std::string_view port = colon == std::string_view::npos ? "" : authority.substr(colon + 1);
  if (host.empty()) return base::fail("URL error: No host name in the URL");
  for (unsigned char c : host)
    if (!host_char(c)) return base::fail("URL error: invalid host name");
  if (colon != std::string_view::npos) {
    // The length test runs before stoi so a long run of digits cannot overflow it; "65536" passes
    // the digit tests and fails the range test, and a bare trailing colon leaves an empty port,
    // which fails.
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string_view::npos ||
        std::stoi(std::string(port)) > 65535)
      return base::fail("URL error: invalid port number");
  }
  request.host = std::string(host);
  // Without a port the scheme's default is used: 443 for wss and 80 for ws.
  request.port = port.empty() ? (request.tls ? "443" : "80") : std::string(port);
  // The model goes into the query as it is; a name that would add or change
  // query members (or is not a plain token) is refused rather than escaped.
  for (unsigned char c : model)
    if (!host_char(c) && c != '_' && c != '~' && c != ':')
      return base::fail("URL error: invalid character in the model name");
  request.target = std::string(path) + listen_target(model);
  for (unsigned char c : request.target)
    if (!target_char(c)) return base::fail("URL error: invalid character in the request target");

  request.authorization = fmt::format("Token {}", key);
  // Control bytes other than tab, and DEL, would break the header line, so a key holding them is
  // refused; bytes above 0x7F pass.
  for (unsigned char c : request.authorization)
    if ((c <= 0x08) || (c >= 0x0A && c <= 0x1F) || c == 0x7F)
      return base::fail("invalid Deepgram key");
  return request;
}

}  // namespace listening
