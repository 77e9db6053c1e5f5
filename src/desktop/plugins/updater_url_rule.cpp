#include "desktop/plugins/updater_url_rule.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace desktop::plugins::updater {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool is_loopback_host(std::string_view host) {
  std::string h = lower(host);
  return h == "127.0.0.1" || h == "localhost";
}

}  // namespace

bool url_allowed(std::string_view url, bool allow_loopback_http) {
  size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return false;
  std::string scheme = lower(url.substr(0, scheme_end));
  std::string_view rest = url.substr(scheme_end + 3);
  // The authority ends at the first '/', '?' or '#'; with none, find_first_of gives npos and
  // substr keeps all of rest.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return false;
  if (std::any_of(authority.begin(), authority.end(),
                  [](unsigned char c) { return std::isspace(c) || std::iscntrl(c); }))
    return false;
  std::string_view host = authority;
  // A bracketed host is kept whole, port included; otherwise the port is cut off, so
  // "localhost:8080" gives "localhost".
  if (!host.starts_with('[')) host = host.substr(0, host.find(':'));
  if (host.empty()) return false;
  if (scheme == "https") return true;
  return scheme == "http" && allow_loopback_http && is_loopback_host(host);
}

}  // namespace desktop::plugins::updater
