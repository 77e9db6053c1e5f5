#pragma once
// The content-security policy every served page carries.

#include <span>
#include <string>
#include <string_view>

namespace config {

// One line of nine directives; `ipc_origin` closes connect-src.
std::string content_security_policy(std::string_view ipc_origin);

// The same policy with `script_hashes` (each already quoted, e.g.
// "'sha256-…'") appended to script-src.
std::string content_security_policy(std::string_view ipc_origin,
                                    std::span<const std::string> script_hashes);

}  // namespace config
