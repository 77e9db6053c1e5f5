// A release build ignores the variables that point the speech service and
// the updater elsewhere, whatever a .env in the working folder sets them to.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/updater_settings.h"
#include "desktop/plugins/updater.h"
#include "listening/listen_request.h"
#include "support/scoped_env.h"

namespace {

using test_support::ScopedEnv;

TEST(ReleaseBuild, SpeechServiceIsAlwaysTheRealOne) {
  for (const char* value : {"ws://127.0.0.1:4567", "ws://listener.test/", "wss://evil.test"}) {
    ScopedEnv env(listening::kSpeechUrlVariable, value);
    EXPECT_EQ(listening::speech_service_base(), listening::kSpeechServiceUrl) << value;
  }
}

TEST(ReleaseBuild, UpdaterUsesOnlyTheConfiguredEndpoints) {
  namespace updater = desktop::plugins::updater;
  auto settings = config::plugin_settings();
  ASSERT_TRUE(settings) << settings.error();
  // A loopback server, and a value the override's parser would refuse: the
  // build reads neither.
  for (const char* value :
       {"http://127.0.0.1:8123/updates/latest.json", "http://evil.test/updates/latest.json"}) {
    ScopedEnv env(updater::kEndpointsOverrideVariable, value);
    auto config = updater::updater_config((*settings)["updater"], "1.0.32");
    ASSERT_TRUE(config) << value << ": " << config.error();
    EXPECT_EQ(config->endpoints, (std::vector<std::string>(config::kUpdateEndpoints.begin(),
                                                           config::kUpdateEndpoints.end())))
        << value;
    EXPECT_FALSE(config->allow_loopback_http) << value;
  }
}

}  // namespace
