#pragma once
// The permission authority: which framework and plugin operations the page may
// call, from where, in which window, and which URLs the opener may open. The
// program's own commands are not subject to it.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/glob_pattern.h"
#include "desktop/types.h"

namespace config {

struct Grant {
  bool local_only = true;               // pages served from our own embedded assets
  std::vector<GlobPattern> windows;     // label patterns
  std::vector<GlobPattern> webviews;    // none here
  std::optional<std::string> scope_id;  // none here
};

struct PluginScope {
  std::vector<desktop::Json> allow;  // e.g. {"url": "https://*"}
  std::vector<desktop::Json> deny;
};

class Authority {
 public:
  // The one capability of this program; fails only on a malformed constant.
  static base::Result<Authority> build();

  // Passes when `op` is granted to a local page in a window whose label
  // matches the grant; otherwise "Command {op} not allowed by ACL".
  base::Status check(std::string_view op, bool local_origin, std::string_view window_label) const;

  // Passes when `url` matches an allow pattern of the opener's scope and no
  // deny pattern; otherwise an error text beginning "Not allowed to open url".
  base::Status check_opener_url(std::string_view url) const;

  // Passes when this build implements the (granted) operation; otherwise
  // "operation {op} is not provided by this build".
  base::Status check_provided(std::string_view op) const;

  // check() and then check_provided(): what a framework call goes through.
  base::Status authorize(std::string_view op, bool local_origin,
                         std::string_view window_label) const;

  const std::map<std::string, Grant, std::less<>>& allowed() const { return allowed_; }
  const std::map<std::string, Grant, std::less<>>& denied() const { return denied_; }
  const std::map<std::string, PluginScope, std::less<>>& plugin_scopes() const {
    return plugin_scopes_;
  }

 private:
  Authority() = default;

  std::map<std::string, Grant, std::less<>> allowed_;
  std::map<std::string, Grant, std::less<>> denied_;
  std::map<std::string, PluginScope, std::less<>> operation_scopes_;
  std::map<std::string, PluginScope, std::less<>> plugin_scopes_;
  std::vector<std::string> provided_;
  std::vector<GlobPattern> opener_allow_;
  std::vector<GlobPattern> opener_deny_;
};

std::string not_allowed_by_acl_text(std::string_view op);
std::string not_provided_text(std::string_view op);

}  // namespace config
