// Task commands on the program's own worker threads, against a backend whose
// chat replies stall: the stalled requests do not keep other commands waiting.

#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "app/commands.h"
#include "auth/credentials.h"
#include "backend_test_env.h"
#include "desktop/task_pool.h"
#include "desktop/testing/fake_app.h"
#include "platform/credential_store_fake.h"
#include "platform/system_services.h"
#include "stalling_backend.h"

namespace {

using namespace std::chrono_literals;
using desktop::Json;
using desktop::testing::ReplyCapture;

// Far above any real wait; only there so that a command that never answers
// fails the test instead of hanging it.
constexpr auto kHang = 20s;

// Tasks run on the pool the program's host uses.
class PooledApp : public desktop::testing::FakeApp {
 public:
  void spawn(std::function<void()> task) override { pool_.post(std::move(task)); }

 private:
  desktop::TaskPool pool_;
};

TEST(StalledBackend, StalledChatsDoNotDelayTheAccountLookup) {
  testenv::drop_proxy_variables();
  PooledApp app;
  auto window = app.add_window("main");
  auto services = std::make_shared<platform::SystemServices>();
  auto store = std::make_shared<platform::FakeCredentialStore>();
  ASSERT_TRUE(auth::save_session(*store, "tok"));
  services->credentials = store;
  app.state().manage(services);
  // Declared after the app: the backend goes first, so no task outlives the test.
  auto backend = std::make_unique<fakes::StallingBackend>();
  ASSERT_TRUE(backend->running());
  testenv::ScopedEnv env("LUMVO_BACKEND_URL", backend->base_url());

  auto dispatch = [&](const char* name, Json args, ReplyCapture& capture) {
    desktop::Invocation call{name, std::move(args), window, capture.responder()};
    ASSERT_TRUE(app::dispatch_command(app, call));
  };

  // One question after another, each asked once the one before has had its
  // first piece and stalled.
  ::testing::internal::CaptureStderr();
  std::array<ReplyCapture, 20> asks;
  const Json question = Json::array({Json{{"role", "user"}, {"content", "q"}}});
  for (size_t i = 0; i < asks.size(); ++i) {
    dispatch("ask_ai", {{"messages", question}, {"model", "m"}}, asks[i]);
    for (int wait = 0; wait < 400 && app.events().size() <= i; ++wait)
      std::this_thread::sleep_for(5ms);
  }

  ReplyCapture me;
  dispatch("account_me", Json::object(), me);
  auto account = me.wait_for(kHang);
  ASSERT_TRUE(account.has_value()) << "account_me waited behind the stalled requests";
  ASSERT_TRUE(*account) << account->error();
  EXPECT_EQ((**account)["email"], "user@example.test");

  // Every request but the newest has ended; clearing the chat ends that one too.
  EXPECT_TRUE(backend->wait_held_at_most(1, kHang));
  ReplyCapture stop;
  dispatch("stop_ai", Json::object(), stop);
  ASSERT_TRUE(stop.wait_for(0ms).has_value());
  for (auto& ask : asks) {
    auto reply = ask.wait_for(kHang);
    ASSERT_TRUE(reply.has_value());
    ASSERT_TRUE(*reply) << reply->error();
    EXPECT_TRUE((*reply)->is_null());
  }
  EXPECT_TRUE(backend->wait_held_at_most(0, kHang));
  ::testing::internal::GetCapturedStderr();
}

}  // namespace
