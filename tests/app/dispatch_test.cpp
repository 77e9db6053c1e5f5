/*
 * Drives app::dispatch_command against a FakeApp whose state holds an OverlayState and a
 * SystemServices with fake credential and URL-opener services. Each call wraps a name and JSON
 * arguments in an Invocation with a ReplyCapture responder, dispatches it, joins the queued tasks
 * and keeps both the reply and its raw JSON text; an empty optional means the name was not
 * dispatched. History commands need a HistoryDb in the app state, which open_history adds from a
 * database in the test's temporary folder. The tests pin down the command table, argument and
 * missing-state error texts, reply key order, when history writes reach the database file, URL
 * filtering and commands over absent platform services.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/commands.h"
#include "app/history_checkpoint.h"
#include "app/listening.h"
#include "app/overlay_state.h"
#include "auth/credentials.h"
#include "db/open_database.h"
#include "desktop/testing/fake_app.h"
#include "platform/credential_store_fake.h"
#include "platform/display_affinity_fake.h"
#include "platform/system_services.h"
#include "platform/url_opener_fake.h"
#include "support/temp_folder.h"

namespace {

using desktop::Json;
using desktop::testing::FakeApp;
using desktop::testing::ReplyCapture;

class DispatchTest : public ::testing::Test {
 protected:
  // The window is added first because call addresses every invocation to it; services_ stays a
  // member because tests assign its affinity, screen, input and audio after SetUp and expect the
  // dispatched commands to use them.
  void SetUp() override {
    main_ = app_.add_window("main");
    app_.state().manage(std::make_shared<app::OverlayState>());
    services_ = std::make_shared<platform::SystemServices>();
    services_->credentials = store_;
    services_->opener = opener_;
    app_.state().manage(services_);
  }

  // Dispatches one call from the overlay and waits for its reply.
  std::optional<base::Result<Json>> call(const std::string& name, Json args = Json::object()) {
    ReplyCapture capture;
    desktop::Invocation inv{name, std::move(args), main_, capture.responder()};
    // dispatch_command returns false for a name it does not know; the helper then returns before
    // waiting on the capture.
    if (!app::dispatch_command(app_, inv)) return std::nullopt;
    // Commands that run as tasks answer from those tasks, so the tasks are joined before the
    // captured text is read.
    app_.join_tasks();
    last_text_ = capture.text;
    return capture.wait();
  }

  void open_history() {
    auto db = db::open_database_in(dir_, *store_);
    // ASSERT_TRUE in a helper returns only from the helper, and the calling test goes on running.
    ASSERT_TRUE(db) << db.error();
    app_.state().manage<db::HistoryDb>(*db);
  }

  // First, so that it goes after the history the app holds has closed.
  test_support::TempFolder folder_{"dispatch"};
  // Members are built in declaration order, so dir_ can read folder_ only because it is declared
  // after it.
  const std::filesystem::path dir_ = folder_.path();
  FakeApp app_;
  std::shared_ptr<desktop::testing::FakeWindow> main_;
  std::shared_ptr<platform::FakeCredentialStore> store_ =
      std::make_shared<platform::FakeCredentialStore>();
  std::shared_ptr<platform::FakeUrlOpener> opener_ = std::make_shared<platform::FakeUrlOpener>();
  std::shared_ptr<platform::SystemServices> services_;
  std::string last_text_;
};

TEST_F(DispatchTest, TheTableHasThirtyFiveDistinctNames) {
  // The row count and the count of distinct names must both be 35; fewer names would mean two rows
  // share one.
  auto table = app::command_table();
  ASSERT_EQ(table.size(), 35u);
  std::set<std::string_view> names;
  for (const auto& row : table) names.insert(row.name);
  EXPECT_EQ(names.size(), 35u);
}

// The settings page asks once whether its protection switch can do anything
// here; the answer is the platform's, and no platform service means no.
TEST_F(DispatchTest, CaptureProtectionSupportedIsThePlatformsAnswer) {
  // No affinity service is set yet, so the answer is false; the loop then installs a fake, and the
  // reply follows its excludes flag.
  EXPECT_EQ(**call("capture_protection_supported"), Json(false));
  auto affinity = std::make_shared<platform::testing::FakeDisplayAffinity>();
  services_->affinity = affinity;
  for (bool excludes : {true, false}) {
    affinity->excludes = excludes;
    EXPECT_EQ(**call("capture_protection_supported"), Json(excludes));
    // Switching keeps working and keeps being recorded either way.
    ::testing::internal::CaptureStdout();
    // The command writes its confirmation to stdout, so stdout is captured and searched for the
    // enabled value under both platform answers.
    EXPECT_EQ(**call("set_content_protection", {{"enabled", true}}), Json(nullptr));
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("(enabled=true)"), std::string::npos);
  }
  // The fake records each call made on it; two passes through the loop must leave at least two.
  EXPECT_TRUE(affinity->calls().size() >= 2);
}

TEST_F(DispatchTest, NamesMatchExactly) {
  // Other case, a trailing space, a prefix and the empty name are all unknown: lookup matches the
  // name exactly.
  for (const char* name : {"Stt_status", "stt_status ", "STT_STATUS", "stt", ""})
    EXPECT_FALSE(call(name).has_value()) << name;
  EXPECT_TRUE(call("stt_status").has_value());
}

TEST_F(DispatchTest, ArgumentErrorsNameTheCommandAndTheKey) {
  open_history();
  struct Case {
    const char* name;
    Json args;
    const char* text;
  } cases[] = {
      {"get_messages", Json::object(),
       "command `get_messages` is missing the argument `conversationId`"},
      {"add_message",
       {{"conversationId", "5"}, {"role", "user"}, {"content", "x"}},
       "argument `conversationId` of command `add_message` is invalid: invalid type: string "
       "\"5\", expected i64"},
      {"add_message",
       {{"conversationId", 1}, {"content", "x"}},
       "command `add_message` is missing the argument `role`"},
      {"set_click_through",
       {{"enabled", 1}},
       "argument `enabled` of command `set_click_through` is invalid: invalid type: integer "
       "`1`, expected a boolean"},
      {"capture_screen_scroll",
       {{"frames", -1}},
       "argument `frames` of command `capture_screen_scroll` is invalid: invalid value: integer "
       "`-1`, expected u32"},
  };
  for (const auto& c : cases) {
    auto reply = call(c.name, c.args);
    ASSERT_TRUE(reply.has_value()) << c.name;
    ASSERT_FALSE(*reply) << c.name;
    // Each text names the command and the argument, and for a wrong value adds the decoding
    // message with the expected type, i64 for the id or u32 for frames.
    EXPECT_EQ(reply->error(), c.text);
  }
  // The refused message was not stored.
  auto conversation = call("create_conversation", {{"title", "t"}});
  ASSERT_TRUE(*conversation);
  auto messages = call("get_messages", {{"conversationId", **conversation}});
  EXPECT_EQ(**messages, Json::array());
}

TEST_F(DispatchTest, WithoutTheHistoryOnlyHistoryCommandsFail) {
  for (const char* name : {"create_conversation", "add_message", "list_conversations",
                           "get_messages", "search_conversations", "delete_conversation"}) {
    // No arguments are passed, yet the error concerns the state and not a missing conversationId:
    // once the history is open, get_messages without arguments gives the missing-argument text
    // instead.
    auto reply = call(name);
    ASSERT_TRUE(reply && !*reply) << name;
    EXPECT_EQ(reply->error(), std::string("argument `state` of command `") + name +
                                  "` needs state that is not managed: HistoryDb");
  }
  // stop_listening needs no history, so it still succeeds with a null reply.
  auto stop = call("stop_listening");
  ASSERT_TRUE(stop && *stop);
  EXPECT_EQ(**stop, nullptr);
}

TEST_F(DispatchTest, HistoryRepliesKeepTheirKeyOrder) {
  open_history();
  auto id = call("create_conversation", {{"title", "Hello"}});
  ASSERT_TRUE(id && *id);
  ASSERT_TRUE(
      *call("add_message", {{"conversationId", **id}, {"role", "user"}, {"content", "hi"}}));
  ASSERT_TRUE(*call("get_messages", {{"conversationId", **id}}));
  // The raw text is compared, so role must come before content, in the order the command emits
  // them; alphabetical order would put content first.
  EXPECT_EQ(last_text_, R"([{"role":"user","content":"hi"}])");
}

TEST_F(DispatchTest, HistoryWritesReachTheFileOnceIdleAndOnTheWayOut) {
  using namespace std::chrono_literals;
  open_history();
  // The write-ahead log beside the database file; its size shows writes not yet copied into the
  // file itself.
  const auto wal = dir_ / "lumvo.sqlite-wal";
  auto log_bytes = [&] {
    std::error_code ec;
    const auto size = std::filesystem::file_size(wal, ec);
    // A missing log counts as empty: file_size then sets ec instead of throwing.
    return ec ? 0 : size;
  };
  // What a backup that copies the database file alone would hold.
  auto file_alone_holds = [&] {
    const auto copy = dir_ / "copy";
    std::filesystem::remove_all(copy);
    std::filesystem::create_directories(copy);
    std::filesystem::copy_file(dir_ / "lumvo.sqlite", copy / "lumvo.sqlite");
    auto db = db::open_database_in(copy, *store_);
    // A failed open returns its error text, which then fails the comparisons below.
    if (!db) return db.error();
    return db::list_conversations(**db).value().dump() + " " +
           db::get_messages(**db, 1).value().dump();
  };

  auto id = call("create_conversation", {{"title", "kept"}});
  ASSERT_TRUE(id && *id);
  ASSERT_GT(log_bytes(), 0u);
  app_.advance(app::kHistoryIdle - 1ms);
  // A write before the quiet time is over puts the checkpoint off.
  ASSERT_TRUE(
      *call("add_message", {{"conversationId", **id}, {"role", "user"}, {"content", "hi"}}));
  // By now 2 * kHistoryIdle - 2ms have passed since the first write but only kHistoryIdle - 1ms
  // since the second, so the second write must have restarted the wait.
  app_.advance(app::kHistoryIdle - 1ms);
  EXPECT_GT(log_bytes(), 0u) << "no checkpoint while the writes go on";
  app_.advance(1ms);
  // One more millisecond completes the quiet time: the checkpoint empties the log, and no timer is
  // left waiting.
  EXPECT_EQ(log_bytes(), 0u);
  EXPECT_EQ(app_.pending_timers(), 0u);
  // A copy of the database file alone now holds the message, so it was written into the file and
  // not only into the log.
  EXPECT_NE(file_alone_holds().find(R"([{"role":"user","content":"hi"}])"), std::string::npos);

  ASSERT_TRUE(*call("delete_conversation", {{"conversationId", **id}}));
  ASSERT_GT(log_bytes(), 0u);
  // The exit checkpoint runs at once, without the quiet time, so the deletion has reached the file
  // and both lists come back empty.
  app::checkpoint_history_for_exit(app_);
  EXPECT_EQ(log_bytes(), 0u);
  EXPECT_EQ(file_alone_holds(), "[] []");
}

TEST_F(DispatchTest, SttStatusFollowsTheStoredSession) {
  ASSERT_TRUE(*call("stt_status"));
  // key_present reflects whether a session is saved in the credential store; saving one flips it
  // to true, and auth_status agrees.
  EXPECT_EQ(last_text_, R"({"engine":"deepgram","key_present":false})");
  ASSERT_TRUE(auth::save_session(*store_, "token-1"));
  ASSERT_TRUE(*call("stt_status"));
  EXPECT_EQ(last_text_, R"({"engine":"deepgram","key_present":true})");
  EXPECT_EQ(**call("auth_status"), true);
}

TEST_F(DispatchTest, OpenUrlHandsOverOnlyBrowserSchemes) {
  struct Case {
    const char* url;
    bool opens;
  } cases[] = {{"https://example.test/a?b=c", true},
               {"mailto:someone@example.test", true},
               {"tel:+123", true},
               {"file:///etc/passwd", false},
               {"javascript:alert(1)", false},
               {"https:/missing-slash", false},
               {"relative/path", false}};
  // Only https, mailto and tel reach the opener; file, javascript, an https URL with a single
  // slash and a relative path all get the same error text.
  for (const auto& c : cases) {
    auto reply = call("open_url", {{"url", c.url}});
    ASSERT_TRUE(reply.has_value());
    if (c.opens) {
      EXPECT_TRUE(*reply) << c.url;
    } else {
      ASSERT_FALSE(*reply) << c.url;
      EXPECT_EQ(reply->error(), "could not open browser: unsupported URL scheme") << c.url;
    }
  }
  // The opener saw the accepted URLs unchanged and in order, and none of the rejected ones.
  EXPECT_EQ(opener_->opened(),
            (std::vector<std::string>{"https://example.test/a?b=c", "mailto:someone@example.test",
                                      "tel:+123"}));
}

TEST_F(DispatchTest, StopListeningClearsTheFlagWhetherOrNotListening) {
  // LISTENING is a process-wide atomic shared with every other test; this test sets it, and the
  // command must leave it clear.
  app::LISTENING = true;
  EXPECT_EQ(**call("stop_listening"), nullptr);
  EXPECT_FALSE(app::LISTENING.load());
  // A second call, with the flag already clear, still answers null rather than an error.
  EXPECT_EQ(**call("stop_listening"), nullptr);
}

// A system without screen copies, pointer input or a sound server: each
// command answers the missing service's text and leaves the window as it was.
TEST_F(DispatchTest, CommandsOverAMissingServiceAnswerItsText) {
  // Each null service is built with the text it answers for every request.
  services_->screen = platform::null_screen("no screen here");
  services_->input = platform::null_input("no input here");
  services_->audio = platform::null_loopback_audio("no sound here");
  struct Case {
    const char* name;
    Json args;
    const char* text;
  } cases[] = {
      {"capture_screen", Json::object(), "no screen here"},
      {"capture_screen_all", Json::object(), "no screen here"},
      {"capture_screen_scroll", {{"frames", 2u}}, "no screen here"},
      {"ocr_screen", Json::object(), "no screen here"},
      {"ocr_screen_all", Json::object(), "no screen here"},
      {"ocr_screen_scroll", {{"frames", 2u}}, "no screen here"},
      {"audio_loopback_test", Json::object(), "no sound here"},
  };
  for (const auto& c : cases) {
    auto reply = call(c.name, c.args);
    ASSERT_TRUE(reply.has_value()) << c.name;
    ASSERT_FALSE(*reply) << c.name;
    EXPECT_EQ(reply->error(), c.text) << c.name;
  }
  // Pointer changes are restored by tasks posted to the main thread, so those run before the
  // window is checked.
  app_.run_posted();
  EXPECT_FALSE(main_->ignore_cursor);
}

TEST_F(DispatchTest, TaskCommandsEachGetTheirOwnReply) {
  ReplyCapture first, second;
  desktop::Invocation a{"ocr_screen_all", Json::object(), main_, first.responder()};
  desktop::Invocation b{"ocr_screen_all", Json::object(), main_, second.responder()};
  // Both invocations are dispatched before any task is joined, so both are outstanding at once;
  // each capture must still get its own answer, here a failure for each.
  ASSERT_TRUE(app::dispatch_command(app_, a));
  ASSERT_TRUE(app::dispatch_command(app_, b));
  app_.join_tasks();
  EXPECT_FALSE(first.wait());
  EXPECT_FALSE(second.wait());
}

}  // namespace
