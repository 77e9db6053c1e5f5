#pragma once
// Points the program at an in-process fake backend for the length of a test.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "fake_backend.h"

namespace testenv {

// Proxies from the environment must never see loopback test traffic.
inline void drop_proxy_variables() {
  for (const char* name :
       {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
    unsetenv(name);
}

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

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
