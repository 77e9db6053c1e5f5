#pragma once
// A signing key, a release server on 127.0.0.1 and the override pointing the
// updater at it: what check and install tests share.

#include <gtest/gtest.h>

#include <memory>

#include "desktop/plugins/updater.h"
#include "encode_base64.h"
#include "minisign_tool.h"
#include "release_server.h"
#include "support/scoped_env.h"

namespace updater_testing {

using test_support::ScopedEnv;

inline constexpr const char* kManifestPath = "/updates/latest.json";

class ReleaseFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    keys_folder_ = std::make_unique<TempFolder>();
    key_ = std::make_unique<MinisignKey>(keys_folder_->path(), "release");
    other_key_ = std::make_unique<MinisignKey>(keys_folder_->path(), "other");
  }
  static void TearDownTestSuite() {
    key_.reset();
    other_key_.reset();
    keys_folder_.reset();
  }

  // The updater's settings as shipped, but with the test key.
  nlohmann::ordered_json settings() const {
    return {{"endpoints", {"https://updates.invalid/updates/latest.json"}},
            {"pubkey", encode_base64(key_->public_key_file())},
            {"windows", {{"installMode", "passive"}}}};
  }

  // The configuration with the override set to `endpoints`.
  desktop::plugins::updater::UpdaterConfig config_for(const std::string& endpoints) {
    ScopedEnv env(desktop::plugins::updater::kEndpointsOverrideVariable, endpoints);
    auto config = desktop::plugins::updater::updater_config(settings(), "1.0.32");
    EXPECT_TRUE(config.has_value()) << config.error();
    return config.value_or(desktop::plugins::updater::UpdaterConfig{});
  }
  desktop::plugins::updater::UpdaterConfig config() {
    return config_for(server_.url(kManifestPath));
  }

  // A manifest offering `release` at `path` on the server, signed by `signer`.
  nlohmann::json manifest(const std::string& version, const std::string& release,
                          const MinisignKey& signer, const std::string& path = "/lumvo") {
    return {{"version", version},
            {"notes", "Faster captions"},
            {"pub_date", "2026-12-01T10:00:00Z"},
            {"platforms",
             {{"linux-x86_64",
               {{"url", server_.url(path)}, {"signature", encode_base64(signer.sign(release))}}}}}};
  }

  static inline std::unique_ptr<TempFolder> keys_folder_;
  static inline std::unique_ptr<MinisignKey> key_;
  static inline std::unique_ptr<MinisignKey> other_key_;
  // Loopback requests must not go through a proxy from the environment.
  ScopedEnv no_proxy_{"no_proxy", "127.0.0.1,localhost"};
  ScopedEnv http_proxy_{"http_proxy", std::nullopt};
  ReleaseServer server_;
};

}  // namespace updater_testing
