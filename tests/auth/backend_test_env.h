#pragma once
// Points the program at an in-process fake backend for the length of a test.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "fake_backend.h"
#include "support/scoped_env.h"

namespace testenv {

// Proxies from the environment must never see loopback test traffic.
inline void drop_proxy_variables() {
  for (const char* name :
       {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
    unsetenv(name);
}

using test_support::ScopedEnv;

class WithFakeBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    drop_proxy_variables();
    backend = std::make_unique<fakes::FakeBackend>();
    ASSERT_TRUE(backend->running());
    env = std::make_unique<ScopedEnv>("LUMVO_BACKEND_URL", backend->base_url());
  }
  void TearDown() override {
    env.reset();
    backend.reset();
  }
  std::unique_ptr<fakes::FakeBackend> backend;
  std::unique_ptr<ScopedEnv> env;
};

}  // namespace testenv
