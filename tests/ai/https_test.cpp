// The shared client over TLS: it trusts exactly the roots named by
// SSL_CERT_FILE (or, built with LUMVO_TRUST_DIR, by SSL_CERT_DIR), here a CA
// made for this run.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <optional>
#include <thread>

#include "ai/stream_chat.h"
#include "auth/account.h"
#include "auth/credentials.h"
#include "auth/loopback_listener.h"
#include "auth/sign_in.h"
#include "backend_test_env.h"
#include "desktop/invocation.h"  // fake_app.h uses Responder without including it
#include "desktop/testing/fake_app.h"
#include "platform/credential_store_fake.h"
#include "test_ca.h"

namespace {

// Two CAs are made once per run, and only g_trusted is named to the client. Either is nullopt when
// making it failed, and then every Https test skips.
std::optional<fakes::TestCa> g_trusted;
std::optional<fakes::TestCa> g_untrusted;

class TestCaEnvironment : public ::testing::Environment {
 public:
  // TMPDIR is used only when it is set and not empty; otherwise /tmp.
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string parent = tmp && *tmp ? tmp : "/tmp";
    g_trusted = fakes::make_test_ca(parent);
    g_untrusted = fakes::make_test_ca(parent);
    // Before the first request: the client reads the variable when it is built.
#ifdef LUMVO_TRUST_DIR
    if (g_trusted) setenv("SSL_CERT_DIR", g_trusted->trust_dir.c_str(), 1);
    // The other variable is cleared so the client has one source of roots and never falls back to
    // one from the surrounding environment.
    unsetenv("SSL_CERT_FILE");
#else
    if (g_trusted) setenv("SSL_CERT_FILE", g_trusted->ca_file.c_str(), 1);
    unsetenv("SSL_CERT_DIR");
#endif
  }
  // Removes both CAs' files, skipping any CA that was never made.
  void TearDown() override {
    if (g_trusted) fakes::remove_test_ca(*g_trusted);
    if (g_untrusted) fakes::remove_test_ca(*g_untrusted);
  }
};

// Registered during static initialisation, so SetUp runs before any test; gtest takes ownership of
// the environment object.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new TestCaEnvironment);

// An HTTP proxy on 127.0.0.1 that only tunnels (CONNECT) to loopback ports,
// one connection at a time, as a user's proxy for HTTPS would.
class TunnelProxy {
 public:
  // If binding or asking for the port fails, port_ stays 0 and no thread starts.
  // ThroughTheUsersProxy checks for a port above 0.
  TunnelProxy() {
    auto bound = auth::LoopbackListener::bind();
    if (!bound) return;
    auto port = bound->port();
    if (!port) return;
    listener_.emplace(std::move(*bound));
    port_ = *port;
    thread_ = std::thread([this] { run(); });
  }
  // Every loop polls with a 50 ms timeout, so the thread sees stop_ within about that time and
  // join returns.
  ~TunnelProxy() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }
  int tunnels() const { return tunnels_; }

 private:
  bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 50) > 0;
  }
  // Serves one client to the end before accepting the next, so tunnels happen strictly one after
  // another.
  void run() {
    while (!stop_) {
      const int listening = static_cast<int>(listener_->socket().native());
      if (!readable(listening)) continue;
      platform::Socket client(::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC));
      if (!client.valid()) continue;
      serve(static_cast<int>(client.native()));
    }
  }
  void serve(int client) {
    std::string head;
    char buffer[4096];
    // Reads until the blank line that ends the request head. A closed or failed peer ends the
    // connection with no reply.
    while (head.find("\r\n\r\n") == std::string::npos && !stop_) {
      if (!readable(client)) continue;
      ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      head.append(buffer, static_cast<size_t>(n));
    }
    int port = 0;
    if (std::sscanf(head.c_str(), "CONNECT 127.0.0.1:%d ", &port) != 1) return;
    platform::Socket upstream(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int upstream_fd = static_cast<int>(upstream.native());
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    // tunnels_ counts only tunnels whose upstream connect succeeded. The 200 goes to the client
    // before any relayed byte, so the client must read past it to reach the backend's TLS.
    if (::connect(upstream_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      ++tunnels_;
      const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
      (void)::send(client, established.data(), established.size(), MSG_NOSIGNAL);
      relay(client, upstream_fd);
    }
  }
  // Copies in both directions until either side closes or fails, or a send is short. MSG_NOSIGNAL
  // keeps a closed peer from raising SIGPIPE.
  void relay(int a, int b) {
    char buffer[16384];
    while (!stop_) {
      pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
      if (::poll(p, 2, 50) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = ::recv(p[i].fd, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        if (::send(p[1 - i].fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n) return;
      }
    }
  }

  std::optional<auth::LoopbackListener> listener_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> tunnels_{0};
  std::thread thread_;
};

class Https : public ::testing::Test {
 protected:
  // Proxy variables are dropped so that requests go straight to the backend. The backend serves
  // the trusted CA's certificate, and a session token is saved before each test.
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

// The two events expected here have "Hello" first, and the backend sees the saved token as a
// bearer token.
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

// A certificate from the other CA fails as a plain send error. The backend never sees a request,
// and the stored session is left in place.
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

// The user's proxy for HTTPS is used, and its answer to the tunnel request is
// not taken for the backend's.
TEST_F(Https, ThroughTheUsersProxy) {
  // Both no_proxy spellings are unset so that the loopback backend is not exempted and every
  // request goes through the tunnel. The last request gets the backend's rejection, not the
  // proxy's 200, which proves the tunnel reply was skipped.
  TunnelProxy proxy;
  ASSERT_GT(proxy.port(), 0);
  testenv::ScopedEnv via("https_proxy", "http://127.0.0.1:" + std::to_string(proxy.port()));
  testenv::ScopedEnv direct("no_proxy", std::nullopt);
  testenv::ScopedEnv direct_upper("NO_PROXY", std::nullopt);

  auto account = auth::account_me(store);
  ASSERT_TRUE(account) << account.error();
  EXPECT_EQ(account->at("email"), "user@example.test");

  ::testing::internal::CaptureStderr();
  auto reply = ai::ask_ai(app, store, {{"user", "q"}}, "m");
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(app.events().size(), 2u);

  backend->set_valid_token("another");
  auto expired = ai::ask_ai(app, store, {{"user", "q"}}, "m");
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error(), "Session expired, sign in again (Settings → Account).");
  EXPECT_GE(proxy.tunnels(), 1);
}

}  // namespace
