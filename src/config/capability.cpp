/*
 * Builds the program's permission authority and answers its checks. build() grants each operation
 * of granted_operations() to local pages in the main and settings windows, and requires every
 * provided operation to be granted. It also fills the opener scope with fixed URL patterns.
 * authorize() runs the ACL check and then the provided check. check_opener_url() matches URLs
 * against the opener patterns once the scheme is lower-cased. Failures return error texts worded
 * by the two text helpers.
 */
#include "config/capability.h"

#include <algorithm>
#include <array>
#include <cctype>

#include <fmt/format.h>

#include "config/operations.h"
#include "config/window_config.h"

namespace config {

namespace {

// build() wraps each of these in a {"url": …} allow entry of the opener scope.
constexpr std::array<std::string_view, 4> kOpenerUrlPatterns = {"mailto:*", "tel:*", "http://*",
                                                                "https://*"};

bool matches_any(const std::vector<GlobPattern>& patterns, std::string_view text) {
  return std::ranges::any_of(patterns, [&](const GlobPattern& p) { return p.matches(text); });
}

// Each entry must carry a string "url". The first entry without one, or whose pattern fails to
// parse, fails the whole list.
base::Result<std::vector<GlobPattern>> url_patterns(const std::vector<desktop::Json>& entries) {
  std::vector<GlobPattern> patterns;
  for (const desktop::Json& entry : entries) {
    auto url = entry.find("url");
    if (url == entry.end() || !url->is_string())
      return base::fail(fmt::format("opener scope entry without url: {}", entry.dump()));
    auto pattern = GlobPattern::parse(url->get<std::string>());
    if (!pattern) return base::fail(pattern.error());
    patterns.push_back(std::move(*pattern));
  }
  return patterns;
}

// URLs are matched the way a URL parser would present them: the scheme in
// lower case, the rest untouched.
std::string with_lower_case_scheme(std::string_view url) {
  std::string out(url);
  size_t colon = out.find(':');
  // No colon, or a colon first, means no scheme, and the text stays as given.
  if (colon == std::string::npos || colon == 0) return out;
  for (size_t i = 0; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(out[i]);
    bool scheme_char = std::isalnum(c) || c == '+' || c == '-' || c == '.';
    // A character that cannot be in a scheme, such as the "/" in "a/b:c", leaves the URL
    // unchanged, so a later colon is not taken for a scheme's end.
    if (!scheme_char || (i == 0 && !std::isalpha(c))) return std::string(url);
  }
  for (size_t i = 0; i < colon; ++i)
    out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[i])));
  return out;
}

}  // namespace

std::string not_allowed_by_acl_text(std::string_view op) {
  return fmt::format("Command {} not allowed by ACL", op);
}

std::string not_provided_text(std::string_view op) {
  return fmt::format("operation {} is not provided by this build", op);
}

base::Result<Authority> Authority::build() {
  Authority authority;

  std::vector<GlobPattern> windows;
  // Every grant shares these two window patterns. A label that fails to parse fails build().
  for (std::string_view label : {kMainWindowLabel, kSettingsWindowLabel}) {
    auto pattern = GlobPattern::parse(label);
    if (!pattern) return base::fail(fmt::format("window pattern {}: {}", label, pattern.error()));
    windows.push_back(std::move(*pattern));
  }

  for (std::string_view op : granted_operations()) {
    Grant grant;
    grant.local_only = true;
    grant.windows = windows;
    auto [it, inserted] = authority.allowed_.emplace(std::string(op), std::move(grant));
    // A repeated operation is an error rather than a silent overwrite.
    if (!inserted) return base::fail(fmt::format("operation {} granted twice", op));
  }

  for (std::string_view op : provided_operations()) {
    // Each provided operation must already be granted, so check_provided never passes an operation
    // that check() lacks.
    if (!authority.allowed_.contains(op))
      return base::fail(fmt::format("provided operation {} is not granted", op));
    authority.provided_.emplace_back(op);
  }

  PluginScope opener;
  for (std::string_view pattern : kOpenerUrlPatterns)
    opener.allow.push_back(desktop::Json{{"url", pattern}});
  // opener.deny is never filled, so the deny list parsed below holds no patterns.
  auto allow = url_patterns(opener.allow);
  if (!allow) return base::fail(allow.error());
  auto deny = url_patterns(opener.deny);
  if (!deny) return base::fail(deny.error());
  authority.opener_allow_ = std::move(*allow);
  authority.opener_deny_ = std::move(*deny);
  authority.plugin_scopes_.emplace("opener", std::move(opener));

  return authority;
}

base::Status Authority::check(std::string_view op, bool local_origin,
                              std::string_view window_label) const {
  // A grant applies when the page is local or the grant is not local-only, and one of its window
  // patterns matches. webviews and scope_id are not consulted.
  auto granted = [&](const Grant& grant) {
    return (local_origin || !grant.local_only) && matches_any(grant.windows, window_label);
  };
  // An applying deny wins over any allow. build() puts nothing in denied_, so the allow lookup
  // decides.
  if (auto it = denied_.find(op); it != denied_.end() && granted(it->second))
    return base::fail(not_allowed_by_acl_text(op));
  auto it = allowed_.find(op);
  // A missing operation and one whose grant does not apply give the same text.
  if (it == allowed_.end() || !granted(it->second)) return base::fail(not_allowed_by_acl_text(op));
  return {};
}

base::Status Authority::check_opener_url(std::string_view url) const {
  // A control character never belongs in a URL we hand to the system.
  bool clean = std::ranges::none_of(
      url, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
  std::string normalised = with_lower_case_scheme(url);
  // Control characters (below 0x20, and DEL) are rejected before any pattern is tried.
  if (!clean) return base::fail("Not allowed to open url: it contains control characters");
  if (matches_any(opener_deny_, normalised) || !matches_any(opener_allow_, normalised))
    return base::fail(
        fmt::format("Not allowed to open url {}, expected one of the allowed patterns", url));
  return {};
}

base::Status Authority::check_provided(std::string_view op) const {
  // Linear search through the provided operations.
  if (std::ranges::find(provided_, op) == provided_.end()) return base::fail(not_provided_text(op));
  return {};
}

base::Status Authority::authorize(std::string_view op, bool local_origin,
                                  std::string_view window_label) const {
  // The ACL text comes first, so an operation neither granted nor provided reports "not allowed by
  // ACL".
  if (auto acl = check(op, local_origin, window_label); !acl) return acl;
  return check_provided(op);
}

}  // namespace config
