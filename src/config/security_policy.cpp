/*
 * Builds the policy text from a fixed list of nine directives in list order. It adds the IPC
 * origin to connect-src and any script hashes to script-src.
 */
#include "config/security_policy.h"

#include <array>

namespace config {

namespace {

struct Directive {
  std::string_view name;
  std::string_view sources;
};

constexpr std::array<Directive, 9> kDirectives = {{
    {"default-src", "'self'"},
    {"img-src", "'self' asset: data: blob: https:"},
    {"media-src", "'self' asset: data: blob:"},
    {"style-src", "'self' 'unsafe-inline'"},
    {"script-src", "'self'"},
    {"connect-src", "'self' ipc:"},
    {"object-src", "'none'"},
    {"base-uri", "'self'"},
    {"frame-ancestors", "'none'"},
}};

}  // namespace

std::string content_security_policy(std::string_view ipc_origin) {
  return content_security_policy(ipc_origin, {});
}

std::string content_security_policy(std::string_view ipc_origin,
                                    std::span<const std::string> script_hashes) {
  std::string policy;
  for (const Directive& d : kDirectives) {
    // The separator goes before every directive except the first, so the policy never ends in ";
    // ".
    if (!policy.empty()) policy += "; ";
    policy += d.name;
    policy += ' ';
    policy += d.sources;
    if (d.name == "connect-src") {
      policy += ' ';
      policy += ipc_origin;
    } else if (d.name == "script-src") {
      for (const std::string& hash : script_hashes) {
        policy += ' ';
        policy += hash;
      }
    }
  }
  return policy;
}

}  // namespace config
