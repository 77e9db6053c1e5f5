/*
 * Chooses the backend base URL from the LUMVO_BACKEND_URL environment variable, falling back to
 * the build-time default.
 */
#include "auth/backend_url.h"

#include <cstdlib>

#include "base/text.h"
#include "base/utf8.h"

#ifndef LUMVO_DEFAULT_BACKEND_URL
#error "LUMVO_DEFAULT_BACKEND_URL must be set by the build"
#endif

namespace auth {

const char* const DEFAULT_BACKEND_URL = LUMVO_DEFAULT_BACKEND_URL;

std::string backend_base_url_from(const std::optional<std::string>& value) {
  if (!value || !base::is_utf8(*value)) return DEFAULT_BACKEND_URL;
  std::string_view base = base::trim_white_space(*value);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  if (base.empty()) return DEFAULT_BACKEND_URL;
  return std::string(base);
}

std::string backend_base_url() {
  const char* value = std::getenv("LUMVO_BACKEND_URL");
  return backend_base_url_from(value ? std::optional<std::string>(value) : std::nullopt);
}

}  // namespace auth
