// The session over wss: the service's certificate is checked against the
// system's roots or those named by SSL_CERT_FILE / SSL_CERT_DIR.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>

#include "desktop/testing/fake_app.h"
#include "fake_speech.h"
#include "listening/listen_request.h"
#include "listening/session.h"
#include "test_ca.h"

namespace listening {
namespace {

using namespace std::chrono_literals;

class TlsSession : public ::testing::Test {
 protected:
  // Two unrelated CAs are made once for the suite: trusted_ signs the fake service's certificate,
  // and other_ only serves as a wrong root.
  static void SetUpTestSuite() {
    auto parent = std::filesystem::temp_directory_path().string();
    trusted_ = fakes::make_test_ca(parent);
    other_ = fakes::make_test_ca(parent);
  }
  // Each optional is checked because either CA may have failed to be made.
  static void TearDownTestSuite() {
    if (trusted_) fakes::remove_test_ca(*trusted_);
    if (other_) fakes::remove_test_ca(*other_);
  }
  void SetUp() override {
    if (!trusted_ || !other_) GTEST_SKIP() << "openssl could not make a test CA";
    service = std::make_unique<fakes::FakeSpeechService>(
        0, fakes::FakeSpeechService::Tls{trusted_->cert_file, trusted_->key_file});
    ASSERT_GT(service->port(), 0);
    setenv(kSpeechUrlVariable, service->url().c_str(), 1);
    // Cleared so that each test starts from the system roots alone, which
    // UntrustedServiceIsAConnectFailure expects not to trust the test CA.
    unsetenv("SSL_CERT_FILE");
    unsetenv("SSL_CERT_DIR");
  }
  void TearDown() override {
    unsetenv(kSpeechUrlVariable);
    unsetenv("SSL_CERT_FILE");
    unsetenv("SSL_CERT_DIR");
  }

  // One session whose audio side ends at once, so that it closes by itself.
  base::Status run_session() {
    // listening is never cleared here; only the released producer ends the session.
    AudioStarter no_audio = [](audio::AudioChunkProducer producer) -> base::Status {
      producer.release();
      return {};
    };
    auto f = std::async(std::launch::async, [&] {
      return run_deepgram_session(app, "k", "nova-2", no_audio, listening);
    });
    // A hang is reported as a failed Status. Even then, destroying the future at return still
    // waits for the session to finish.
    if (f.wait_for(30s) != std::future_status::ready) return base::fail("session hung");
    return f.get();
  }

  static inline std::optional<fakes::TestCa> trusted_, other_;
  std::unique_ptr<fakes::FakeSpeechService> service;
  desktop::testing::FakeApp app;
  std::atomic<bool> listening{true};
};

TEST_F(TlsSession, TrustedThroughCertFileOrDir) {
  setenv("SSL_CERT_FILE", trusted_->ca_file.c_str(), 1);
  {
    auto r = run_session();
    EXPECT_TRUE(r) << r.error();
  }
  unsetenv("SSL_CERT_FILE");
  setenv("SSL_CERT_DIR", trusted_->trust_dir.c_str(), 1);
  {
    auto r = run_session();
    EXPECT_TRUE(r) << r.error();
  }
  // Both sessions reached the one service, and the second one sent its close frame.
  EXPECT_TRUE(service->wait_for([](const auto& c) { return c.size() == 2 && c[1].got_close; }));
}

TEST_F(TlsSession, UntrustedServiceIsAConnectFailure) {
  for (const char* roots : {"system", "other"}) {
    if (std::string(roots) == "other") setenv("SSL_CERT_FILE", other_->ca_file.c_str(), 1);
    auto r = run_session();
    ASSERT_FALSE(r) << roots;
    EXPECT_TRUE(r.error().starts_with("Deepgram connect failed: ")) << r.error();
  }
  // The failed certificate check stops the session before any HTTP request, so the service records
  // no connection.
  EXPECT_TRUE(service->connections().empty()) << "no request reached the service";
}

}  // namespace
}  // namespace listening
