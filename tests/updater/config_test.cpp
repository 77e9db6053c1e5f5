/*
 * Tests updater_config, which builds an UpdaterConfig from the "updater" section of the shipped
 * plugin settings and the running version. The variable named by kEndpointsOverrideVariable can
 * replace the endpoint list, and only that override turns on allow_loopback_http. It also tests
 * url_allowed, the rule for which URLs are accepted in its strict mode and in its
 * loopback-allowing mode. Each test sets the override variable through ScopedEnv so that the
 * process environment does not decide the outcome.
 */
#include <gtest/gtest.h>

#include "config/updater_settings.h"
#include "desktop/plugins/updater.h"
#include "desktop/plugins/updater_url_rule.h"
#include "support/scoped_env.h"

namespace desktop::plugins::updater {
namespace {

using test_support::ScopedEnv;

// Reads the shipped "updater" section afresh on each call, so every case edits its own copy of the
// real values.
nlohmann::ordered_json shipped_settings() {
  auto settings = config::plugin_settings();
  EXPECT_TRUE(settings.has_value());
  return (*settings)["updater"];
}

// With no override set, the endpoints, key and platform come from the compiled-in config values,
// and loopback http stays off.
TEST(UpdaterConfigTest, ShippedSettingsGiveTheTwoHttpsEndpoints) {
  ScopedEnv no_override(kEndpointsOverrideVariable, std::nullopt);
  auto config = updater_config(shipped_settings(), "1.0.32");
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_EQ(config->endpoints, (std::vector<std::string>(config::kUpdateEndpoints.begin(),
                                                         config::kUpdateEndpoints.end())));
  EXPECT_EQ(config->pubkey_base64, config::updater_public_key());
  EXPECT_EQ(config->current_version, "1.0.32");
  EXPECT_EQ(config->platform, "linux-x86_64");
  EXPECT_FALSE(config->allow_loopback_http);
}

// The override is split on commas, each entry is trimmed and blank entries are dropped: four
// pieces give three endpoints. Both loopback http forms are kept, and using the override turns on
// allow_loopback_http.
TEST(UpdaterConfigTest, OverrideReplacesTheEndpoints) {
  ScopedEnv env(kEndpointsOverrideVariable,
                " http://127.0.0.1:8123/updates/latest.json, ,https://mirror.test/latest.json,"
                "http://localhost:9/x.json ");
  auto config = updater_config(shipped_settings(), "1.0.32");
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_EQ(
      config->endpoints,
      (std::vector<std::string>{"http://127.0.0.1:8123/updates/latest.json",
                                "https://mirror.test/latest.json", "http://localhost:9/x.json"}));
  EXPECT_TRUE(config->allow_loopback_http);

  // A value that is only spaces counts as no override: the two shipped endpoints come back and
  // loopback http is off again.
  ScopedEnv blank(kEndpointsOverrideVariable, "  ");
  auto unchanged = updater_config(shipped_settings(), "1.0.32");
  ASSERT_TRUE(unchanged.has_value());
  EXPECT_EQ(unchanged->endpoints.size(), 2u);
  EXPECT_FALSE(unchanged->allow_loopback_http);
}

TEST(UpdaterConfigTest, OverrideRefusesPlainHttpElsewhere) {
  for (const char* value :
       {"http://example.test/latest.json", "http://127.0.0.2/latest.json",
        "ftp://127.0.0.1/latest.json", "http://127.0.0.1@evil.test/x", "127.0.0.1/latest.json"}) {
    ScopedEnv env(kEndpointsOverrideVariable, value);
    auto config = updater_config(shipped_settings(), "1.0.32");
    ASSERT_FALSE(config.has_value()) << value;
    EXPECT_EQ(config.error(),
              std::string("LUMVO_UPDATE_ENDPOINTS holds a URL the updater may not use: ") + value);
  }
}

// Each case breaks one thing in otherwise shipped settings; a pubkey that is not base64 gives the
// same text as a missing one.
TEST(UpdaterConfigTest, BadSettingsGiveErrorTexts) {
  ScopedEnv no_override(kEndpointsOverrideVariable, std::nullopt);
  struct Case {
    const char* name;
    nlohmann::ordered_json settings;
    std::string version;
    std::string error;
  };
  auto with = [](const char* key, nlohmann::ordered_json value) {
    auto s = shipped_settings();
    s[key] = std::move(value);
    return s;
  };
  auto without = [](const char* key) {
    auto s = shipped_settings();
    s.erase(key);
    return s;
  };
  // A loopback http endpoint in the settings is refused, because only the override allows it. A
  // bad endpoint is quoted as JSON, so a string keeps its quotes and 42 shows bare.
  const Case cases[] = {
      {"not an object", nlohmann::ordered_json::array(), "1.0.32",
       "the updater settings are not an object"},
      {"bad version", shipped_settings(), "1.0",
       "the running version is not a semantic version: 1.0"},
      {"no pubkey", without("pubkey"), "1.0.32", "the updater settings have no valid pubkey"},
      {"pubkey not base64", with("pubkey", "abc"), "1.0.32",
       "the updater settings have no valid pubkey"},
      {"no endpoints", without("endpoints"), "1.0.32",
       "the updater settings have no endpoints list"},
      {"empty endpoints", with("endpoints", nlohmann::ordered_json::array()), "1.0.32",
       "the updater has no endpoints"},
      {"http endpoint", with("endpoints", {"http://127.0.0.1/updates/latest.json"}), "1.0.32",
       "invalid updater endpoint: \"http://127.0.0.1/updates/latest.json\""},
      {"endpoint not text", with("endpoints", {42}), "1.0.32", "invalid updater endpoint: 42"},
  };
  for (const auto& c : cases) {
    auto config = updater_config(c.settings, c.version);
    ASSERT_FALSE(config.has_value()) << c.name;
    EXPECT_EQ(config.error(), c.error) << c.name;
  }
}

TEST(UrlRuleTest, HttpsAlwaysHttpOnlyToThisMachineWhenAllowed) {
  struct Case {
    const char* url;
    bool strict;
    bool loopback_allowed;
  };
  const Case cases[] = {
      {"https://updates.lumvo.app/updates/latest.json", true, true},
      {"HTTPS://updates.lumvo.app/x", true, true},
      {"https://[::1]:8443/x", true, true},
      {"http://127.0.0.1:8080/x", false, true},
      {"http://localhost/x", false, true},
      {"http://LOCALHOST:1/x", false, true},
      {"http://127.0.0.1.evil.test/x", false, false},
      {"http://localhost.evil.test/x", false, false},
      {"http://127.0.0.1@evil.test/x", false, false},
      {"https://user@updates.lumvo.app/x", false, false},
      {"http://evil.test/?127.0.0.1", false, false},
      {"http://evil.test/#@127.0.0.1", false, false},
      {"https:///x", false, false},
      {"file:///usr/bin/lumvo", false, false},
      {"updates.lumvo.app/x", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(url_allowed(c.url, false), c.strict) << c.url;
    EXPECT_EQ(url_allowed(c.url, true), c.loopback_allowed) << c.url;
  }
}

}  // namespace
}  // namespace desktop::plugins::updater
