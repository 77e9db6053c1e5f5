#pragma once
// Where the backend is: every backend path is appended to this base.

#include <optional>
#include <string>

namespace auth {

// The built-in HTTPS base, set by the build (no trailing "/").
extern const char* const DEFAULT_BACKEND_URL;

// `LUMVO_BACKEND_URL`, trimmed and without trailing "/", or the default when it
// is unset, not UTF-8, or nothing is left. Read afresh on every call.
std::string backend_base_url();

// The same rule for a given value (none: the variable is unset).
std::string backend_base_url_from(const std::optional<std::string>& value);

}  // namespace auth
