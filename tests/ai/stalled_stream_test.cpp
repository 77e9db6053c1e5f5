// Chat requests against a backend that goes silent and keeps the connection
// open: they end at once when something newer takes over, and on their own
// when nothing arrives for the client's silence limit.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>

#include "ai/stream_chat.h"
#include "auth/credentials.h"
#include "backend_test_env.h"
#include "desktop/testing/fake_app.h"
#include "net/http_client.h"
#include "platform/credential_store_fake.h"
#include "stalling_backend.h"

namespace {

using namespace std::chrono_literals;

// Far above any real ending; only there so that a request that never ends fails
// the test instead of hanging it.
constexpr auto kHang = 20s;

class Stalled : public ::testing::Test {
 protected:
  void start(fakes::Stall stall) {
    testenv::drop_proxy_variables();
    backend = std::make_unique<fakes::StallingBackend>(stall);
    ASSERT_TRUE(backend->running());
    env = std::make_unique<testenv::ScopedEnv>("LUMVO_BACKEND_URL", backend->base_url());
    ASSERT_TRUE(auth::save_session(store, "tok"));
  }

  // Starts a request on its own thread and waits until the backend holds it.
  std::future<base::Status> stalled_request(fakes::Stall stall, size_t held_before = 0) {
    auto request = std::async(std::launch::async, [this] {
      return ai::ask_ai(app, store, {{"user", "q"}}, "m");
    });
    EXPECT_TRUE(backend->wait_held(held_before + 1, kHang));
    if (stall == fakes::Stall::AfterFirstPiece) {
      for (int i = 0; i < 2000 && app.events().size() <= held_before; ++i)
        std::this_thread::sleep_for(5ms);
    }
    return request;
  }

  // The reply, once the request has ended; a request that hangs is ended by
  // closing the backend so that the test can go on.
  std::optional<base::Status> reply_of(std::future<base::Status>& request) {
    if (request.wait_for(kHang) == std::future_status::ready) return request.get();
    backend.reset();
    request.wait();
    return std::nullopt;
  }

  void TearDown() override {
    env.reset();
    backend.reset();
  }

  desktop::testing::FakeApp app;
  platform::FakeCredentialStore store;
  std::unique_ptr<fakes::StallingBackend> backend;
  std::unique_ptr<testenv::ScopedEnv> env;
};

enum class Ender { NewerThatStallsToo, NewerNotSignedIn, Stop };

struct EndCase {
  const char* name;
  fakes::Stall stall;
  Ender ender;
};

class EndedAtOnce : public Stalled, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndedAtOnce, OlderRequestAnswersDone) {
  const auto& c = GetParam();
  start(c.stall);
  ::testing::internal::CaptureStderr();
  auto older = stalled_request(c.stall);

  std::future<base::Status> newer;
  switch (c.ender) {
    case Ender::NewerThatStallsToo:
      newer = stalled_request(c.stall, 1);
      break;
    case Ender::NewerNotSignedIn: {
      platform::FakeCredentialStore signed_out;
      EXPECT_FALSE(ai::ask_ai(app, signed_out, {{"user", "2"}}, "m"));
      break;
    }
    case Ender::Stop:
      ai::stop_ai();
      break;
  }

  auto reply = reply_of(older);
  ASSERT_TRUE(reply.has_value()) << "the older request did not end";
  EXPECT_TRUE(*reply) << reply->error();
  EXPECT_TRUE(backend->wait_held_at_most(c.ender == Ender::NewerThatStallsToo ? 1 : 0, kHang));
  if (newer.valid()) {
    ai::stop_ai();
    auto last = reply_of(newer);
    ASSERT_TRUE(last.has_value());
    EXPECT_TRUE(*last);
  }
  EXPECT_TRUE(backend->wait_held_at_most(0, kHang));
  // An ended request writes no ending line.
  auto log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.find("done"), std::string::npos) << log;
  EXPECT_EQ(log.find("ended"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Stalls, EndedAtOnce,
    ::testing::Values(
        EndCase{"newer_stalls_too", fakes::Stall::AfterFirstPiece, Ender::NewerThatStallsToo},
        EndCase{"newer_not_signed_in", fakes::Stall::AfterFirstPiece, Ender::NewerNotSignedIn},
        EndCase{"stop", fakes::Stall::AfterFirstPiece, Ender::Stop},
        EndCase{"newer_before_head", fakes::Stall::BeforeHead, Ender::NewerThatStallsToo},
        EndCase{"stop_before_head", fakes::Stall::BeforeHead, Ender::Stop}),
    [](const auto& info) { return std::string(info.param.name); });

class Silent : public Stalled, public ::testing::WithParamInterface<fakes::Stall> {};

TEST_P(Silent, RequestEndsWithTheSilenceText) {
  start(GetParam());
  net::HttpClient client(net::HttpClientOptions{.silence_limit = 1s});
  ASSERT_TRUE(client.valid());
  auto request = std::async(std::launch::async, [&] {
    return ai::stream_chat(app, store, ai::chat_request({{"user", "q"}}, "m"), client);
  });
  auto reply = reply_of(request);
  ASSERT_TRUE(reply.has_value()) << "the silent request did not end";
  ASSERT_FALSE(*reply);
  EXPECT_EQ(reply->error(),
            "The backend sent nothing for 1 s, so the request was stopped. Check the network "
            "connection and try again.");
  size_t emitted = GetParam() == fakes::Stall::AfterFirstPiece ? 1 : 0;
  EXPECT_EQ(app.events().size(), emitted);  // what came before the silence stays
  EXPECT_TRUE(backend->wait_held_at_most(0, kHang));
}

INSTANTIATE_TEST_SUITE_P(Stalls, Silent,
                         ::testing::Values(fakes::Stall::AfterFirstPiece, fakes::Stall::BeforeHead),
                         [](const auto& info) {
                           return info.param == fakes::Stall::AfterFirstPiece
                                      ? std::string("after_first_piece")
                                      : std::string("before_head");
                         });

}  // namespace
