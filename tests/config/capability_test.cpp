// The permission authority: what the page may call, from where, and which
// URLs the opener may open.

#include <map>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "config/capability.h"
#include "config/operations.h"

namespace config {
namespace {

// The Authority is built once for the whole suite and kept in a static optional. A failed build
// fails suite setup with its error text.
class AuthorityTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto built = Authority::build();
    ASSERT_TRUE(built.has_value()) << built.error();
    authority_.emplace(std::move(*built));
  }
  // Resetting the optional destroys the Authority after the last test.
  static void TearDownTestSuite() { authority_.reset(); }
  static const Authority& authority() { return *authority_; }

 private:
  static inline std::optional<Authority> authority_;
};

// Operation names have the form area:name, so each is counted under the text before its first
// colon. The per-area counts add up to the 117 total, and nothing is listed as denied.
TEST_F(AuthorityTest, GrantsOneHundredSeventeenOperationsByArea) {
  EXPECT_EQ(authority().allowed().size(), 117u);
  std::map<std::string, int> per_area;
  for (const auto& [op, grant] : authority().allowed()) {
    auto colon = op.find(':');
    // A name without a colon fails here instead of being counted under a wrong area.
    ASSERT_NE(colon, std::string::npos) << op;
    ++per_area[op.substr(0, colon)];
  }
  const std::map<std::string, int> expected = {
      {"app", 8},     {"event", 4},   {"image", 5},     {"menu", 22},  {"opener", 2},
      {"path", 8},    {"process", 2}, {"resources", 1}, {"store", 14}, {"tray", 12},
      {"updater", 4}, {"webview", 4}, {"window", 31},
  };
  EXPECT_EQ(per_area, expected);
  EXPECT_TRUE(authority().denied().empty());
}

// Every grant is limited to local pages and lists exactly the windows main then settings, in that
// order. No grant narrows to webviews or carries a scope id.
TEST_F(AuthorityTest, EveryGrantIsLocalForBothWindowsWithoutScope) {
  for (const auto& [op, grant] : authority().allowed()) {
    SCOPED_TRACE(op);
    EXPECT_TRUE(grant.local_only);
    ASSERT_EQ(grant.windows.size(), 2u);
    EXPECT_EQ(grant.windows[0].text(), "main");
    EXPECT_EQ(grant.windows[1].text(), "settings");
    EXPECT_TRUE(grant.webviews.empty());
    EXPECT_FALSE(grant.scope_id.has_value());
  }
}

TEST_F(AuthorityTest, OperationsThePageUsesAreGrantedToBothWindows) {
  const char* page_ops[] = {
      "event:emit",
      "event:emit_to",
      "event:listen",
      "event:unlisten",
      "window:set_size",
      "window:set_position",
      "window:outer_position",
      "window:inner_position",
      "window:outer_size",
      "window:inner_size",
      "window:scale_factor",
      "window:current_monitor",
      "window:primary_monitor",
      "window:available_monitors",
      "window:monitor_from_point",
      "window:cursor_position",
      "window:start_dragging",
      "window:toggle_maximize",
      "window:title",
      "window:theme",
      "window:is_always_on_top",
      "window:is_closable",
      "window:is_decorated",
      "window:is_enabled",
      "window:is_focused",
      "window:is_fullscreen",
      "window:is_maximizable",
      "window:is_maximized",
      "window:is_minimizable",
      "window:is_minimized",
      "window:is_resizable",
      "window:is_visible",
      "app:version",
      "app:name",
      "app:framework_version",
      "app:identifier",
      "app:bundle_type",
      "store:load",
      "store:get_store",
      "store:get",
      "store:set",
      "store:has",
      "store:delete",
      "store:clear",
      "store:reset",
      "store:keys",
      "store:values",
      "store:entries",
      "store:length",
      "store:save",
      "store:reload",
      "process:exit",
      "process:restart",
      "opener:open_url",
      "opener:reveal_item_in_dir",
      "updater:check",
      "updater:download",
      "updater:install",
      "updater:download_and_install",
  };
  // check takes the operation, whether the page is local, and the window label; each operation
  // must pass in both windows.
  for (const char* op : page_ops) {
    for (const char* label : {"main", "settings"}) {
      auto result = authority().check(op, true, label);
      EXPECT_TRUE(result.has_value()) << op << " in " << label << ": " << result.error();
    }
  }
}

// Every refusal gives the same message whatever the cause: a remote page, an unknown label, a
// label that only partly matches, an operation never granted, or an empty one. The text does not
// tell the reasons apart.
TEST_F(AuthorityTest, RefusalsUseTheAclText) {
  struct Case {
    std::string_view op;
    bool local;
    std::string_view label;
  };
  const Case cases[] = {
      {"window:set_size", false, "main"},  // remote page
      {"store:get", false, "settings"},    // remote page
      {"window:set_size", true, "other"},  // unknown window
      {"window:set_size", true, "mai"},    // labels match exactly
      {"window:set_size", true, "main2"},  //
      {"window:set_size", true, ""},       //
      {"window:show", true, "main"},       // never granted
      {"nonsense", true, "main"},          //
      {"", true, "main"},                  //
  };
  for (const Case& c : cases) {
    auto result = authority().check(c.op, c.local, c.label);
    ASSERT_FALSE(result.has_value()) << c.op << " " << c.label;
    EXPECT_EQ(result.error(), fmt::format("Command {} not allowed by ACL", c.op));
  }
}

// Each withheld operation fails the ACL with the usual message. The named ones must all be in the
// withheld list, including operations from areas that have no grants at all, such as
// global_shortcut and window_state.
TEST_F(AuthorityTest, WithheldOperationsFailTheAcl) {
  ASSERT_FALSE(withheld_operations().empty());
  for (std::string_view op : withheld_operations()) {
    auto result = authority().check(op, true, "main");
    ASSERT_FALSE(result.has_value()) << op;
    EXPECT_EQ(result.error(), fmt::format("Command {} not allowed by ACL", op));
  }
  std::set<std::string_view> withheld(withheld_operations().begin(), withheld_operations().end());
  for (const char* op :
       {"window:show", "window:hide", "window:set_focus", "window:close", "window:destroy",
        "window:set_always_on_top", "window:set_ignore_cursor_events", "global_shortcut:register",
        "window_state:save"})
    EXPECT_TRUE(withheld.contains(op)) << op;
}

// authorize runs the ACL check and then requires the operation to be provided by this build.
TEST_F(AuthorityTest, ProvidedOperationsAreASubsetOfTheGrants) {
  std::set<std::string_view> provided(provided_operations().begin(), provided_operations().end());
  // The set and the list have equal sizes only when the list holds no duplicates.
  EXPECT_EQ(provided.size(), provided_operations().size()) << "duplicates";
  EXPECT_EQ(provided.size(), 44u);
  for (std::string_view op : provided) {
    // Every provided operation must also pass the ACL, so the provided set sits inside the grants.
    EXPECT_TRUE(authority().authorize(op, true, "settings").has_value()) << op;
  }
  // The page's update flow: check, then download and install in one step.
  for (const char* op : {"updater:check", "updater:download_and_install"})
    EXPECT_TRUE(provided.contains(op)) << op;
  // These operations are granted but not provided. They pass check, yet authorize refuses them
  // with the build message instead of the ACL one.
  for (const char* op : {"updater:download", "app:bundle_type", "window:theme", "menu:new"}) {
    ASSERT_FALSE(provided.contains(op));
    EXPECT_TRUE(authority().check(op, true, "main").has_value());
    auto result = authority().authorize(op, true, "main");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), fmt::format("operation {} is not provided by this build", op));
  }
  // The ACL is checked first, so a refused call never learns what exists.
  auto refused = authority().authorize("window:show", true, "main");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Command window:show not allowed by ACL");
}

// The opener is the only plugin with a scope. It holds four allow entries, each a JSON object with
// a url pattern, in the order mailto, tel, http, https, and no deny entries.
TEST_F(AuthorityTest, OpenerScopeIsHeldAsUrlObjects) {
  const auto& scopes = authority().plugin_scopes();
  ASSERT_EQ(scopes.size(), 1u);
  const PluginScope& opener = scopes.at("opener");
  ASSERT_EQ(opener.allow.size(), 4u);
  EXPECT_EQ(opener.allow[0], (desktop::Json{{"url", "mailto:*"}}));
  EXPECT_EQ(opener.allow[1], (desktop::Json{{"url", "tel:*"}}));
  EXPECT_EQ(opener.allow[2], (desktop::Json{{"url", "http://*"}}));
  EXPECT_EQ(opener.allow[3], (desktop::Json{{"url", "https://*"}}));
  EXPECT_TRUE(opener.deny.empty());
}

TEST_F(AuthorityTest, OpenerUrlScope) {
  const std::pair<std::string_view, bool> cases[] = {
      {"https://example.com/a/b?c=d#e", true},
      {"http://localhost:8080/", true},
      {"HTTPS://EXAMPLE.COM", true},  // schemes compare without case
      {"mailto:someone@example.com", true},
      {"tel:+1-555-0100", true},
      {"mailto:", true},
      {"https://", true},
      {"file:///etc/passwd", false},
      {"ftp://example.com/", false},
      {"javascript:alert(1)", false},
      {"https:example.com", false},
      {"http:/x", false},
      {"xhttps://example.com", false},
      {" https://example.com", false},
      {"https://example.com/\nsecond", false},
      {"", false},
  };
  for (const auto& [url, allowed] : cases) {
    auto result = authority().check_opener_url(url);
    EXPECT_EQ(result.has_value(), allowed) << url;
    // The error prefix is checked only for URLs that were refused.
    if (!allowed && !result) {
      EXPECT_TRUE(result.error().starts_with("Not allowed to open url"));
    }
  }
}

// Matching is case-sensitive. A star matches any run of characters, including an empty one and one
// with slashes; a question mark matches exactly one character. The many-star case fails because
// the text, all letter a, never supplies the final b.
TEST(GlobPatternTest, Matching) {
  struct Case {
    std::string_view pattern, text;
    bool matches;
  };
  const Case cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"*", "", true},
      {"*", "a/b/c", true},
      {"a*b", "ab", true},
      {"a*b", "axxb", true},
      {"a*b", "axxbc", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      {"https://*", "https://x/y", true},
  };
  for (const Case& c : cases) {
    auto pattern = GlobPattern::parse(c.pattern);
    ASSERT_TRUE(pattern.has_value());
    EXPECT_EQ(pattern->matches(c.text), c.matches) << c.pattern << " ~ " << c.text;
  }
  // Parsing refuses an empty pattern and a pattern containing a newline.
  EXPECT_FALSE(GlobPattern::parse("").has_value());
  EXPECT_FALSE(GlobPattern::parse("a\nb").has_value());
}

}  // namespace
}  // namespace config
