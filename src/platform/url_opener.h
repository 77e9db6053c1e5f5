#pragma once
// Hands a URL to the system's default handler, as one argument, never through
// a shell. Only absolute http, https, mailto and tel URLs are accepted.

#include <expected>
#include <memory>
#include <string>

namespace platform {

inline constexpr const char* kUnsupportedUrlScheme = "unsupported URL scheme";

bool is_openable_url(std::string_view url);

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual std::expected<void, std::string> open(const std::string& url) = 0;
};

}  // namespace platform
