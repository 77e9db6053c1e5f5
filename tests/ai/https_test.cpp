// The shared client over TLS: it trusts exactly the roots named by
// SSL_CERT_FILE (or, built with LUMVO_TRUST_DIR, by SSL_CERT_DIR), here a CA
// made for this run.

#include <gtest/gtest.h>

#include "ai/stream_chat.h"
#include "auth/account.h"
#include "auth/credentials.h"
#include "auth/sign_in.h"
#include "backend_test_env.h"
#include "desktop/invocation.h"  // fake_app.h uses Responder without including it
#include "desktop/testing/fake_app.h"
#include "platform/credential_store_fake.h"
#include "test_ca.h"

namespace {

std::optional<fakes::TestCa> g_trusted;
std::optional<fakes::TestCa> g_untrusted;

class TestCaEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string parent = tmp && *tmp ? tmp : "/tmp";
    g_trusted = fakes::make_test_ca(parent);
    g_untrusted = fakes::make_test_ca(parent);
    // Before the first request: the client reads the variable when it is built.
#ifdef LUMVO_TRUST_DIR
    if (g_trusted) setenv("SSL_CERT_DIR", g_trusted->trust_dir.c_str(), 1);
    unsetenv("SSL_CERT_FILE");
#else
    if (g_trusted) setenv("SSL_CERT_FILE", g_trusted->ca_file.c_str(), 1);
    unsetenv("SSL_CERT_DIR");
#endif
  }
  void TearDown() override {
    if (g_trusted) fakes::remove_test_ca(*g_trusted);
    if (g_untrusted) fakes::remove_test_ca(*g_untrusted);
  }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new TestCaEnvironment);

class Https : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_trusted || !g_untrusted) GTEST_SKIP() << "openssl could not make a test CA";
    testenv::drop_proxy_variables();
    backend = std::make_unique<fakes::FakeBackend>(
        fakes::FakeBackend::Tls{g_trusted->cert_file, g_trusted->key_file});
    ASSERT_TRUE(backend->running());
    ASSERT_TRUE(backend->base_url().starts_with("https://"));
    env = std::make_unique<testenv::ScopedEnv>("LUMVO_BACKEND_URL", backend->base_url());
    ASSERT_TRUE(auth::save_session(store, "tls-token"));
  }
  std::unique_ptr<fakes::FakeBackend> backend;
  std::unique_ptr<testenv::ScopedEnv> env;
  platform::FakeCredentialStore store;
  desktop::testing::FakeApp app;
};

TEST_F(Https, ChatStreamsOverTls) {
  ::testing::internal::CaptureStderr();
  auto reply = ai::ask_ai(app, store, {{"user", "q"}}, "m");
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(reply) << reply.error();
  auto events = app.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload, (desktop::Json{{"content", "Hello"}}));
  EXPECT_EQ(backend->requests().at(0).authorization, "Bearer tls-token");
}

TEST_F(Https, AccountOverTls) {
  auto reply = auth::account_me(store);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->at("email"), "user@example.test");
}

TEST_F(Https, ServerOfAnotherCaIsRefused) {
  fakes::FakeBackend stranger(
      fakes::FakeBackend::Tls{g_untrusted->cert_file, g_untrusted->key_file});
  ASSERT_TRUE(stranger.running());
  testenv::ScopedEnv other("LUMVO_BACKEND_URL", stranger.base_url());
  auto reply = auth::account_me(store);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "error sending request for url (" + stranger.base_url() + "/me)");
  EXPECT_TRUE(stranger.requests().empty());
  EXPECT_TRUE(auth::auth_status(store));
}

}  // namespace
