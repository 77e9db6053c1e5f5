/*
 * Drives start_listening end to end against several fakes: a backend that hands out a speech key,
 * a speech service that follows a script, a credential store and a loopback audio device. FakeApp
 * records every emitted event. Each test sets the flag or the script, starts listening, then joins
 * the app's tasks so the session has ended before events, backend requests, speech connections and
 * stderr are checked. Tests stop listening by clearing the shared flag, as stop_listening does.
 */
#include "listening/listening_control.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "auth/credentials.h"
#include "desktop/testing/fake_app.h"
#include "fake_backend.h"
#include "fake_speech.h"
#include "listening/listen_request.h"
#include "platform/credential_store_fake.h"
#include "platform/loopback_audio_fake.h"
#include "support/scoped_env.h"

namespace listening {
namespace {

using namespace std::chrono_literals;
using desktop::testing::FakeApp;

using test_support::ScopedEnv;

// SetUp clears proxy variables so that no proxy setting in the environment applies to the loopback
// requests. It also checks that both fakes are listening and saves a session token.
class ListeningControl : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* proxy :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
      unsetenv(proxy);
    ASSERT_TRUE(backend.running());
    ASSERT_GT(speech.port(), 0);
    ASSERT_TRUE(auth::save_session(store, "session-token"));
    device.format = {48000, 2, 32};
    // 3840 zero bytes, played again and again: with 2 channels of 32 bits that is 480 frames, 10
    // ms at 48 kHz.
    device.endless = std::vector<uint8_t>(8 * 480, 0);
  }
  // Clearing the flag and then joining means no session task outlives the fixture's fakes.
  void TearDown() override {
    listening = false;
    app.join_tasks();
  }

  std::vector<std::string> event_log() {
    std::vector<std::string> out;
    for (const auto& e : app.events()) out.push_back(e.name + " " + e.payload.dump());
    return out;
  }
  // Polls every 10 ms for up to 2000 tries, about 20 seconds.
  bool wait_for_events(size_t n) {
    for (int i = 0; i < 2000 && app.events().size() < n; ++i) std::this_thread::sleep_for(10ms);
    return app.events().size() >= n;
  }

  fakes::FakeBackend backend;
  fakes::FakeSpeechService speech;
  // These overrides point the code at the two fakes for the fixture's lifetime. They are declared
  // after the fakes so that the fakes' URLs already exist.
  ScopedEnv backend_url{"LUMVO_BACKEND_URL", backend.base_url()};
  ScopedEnv speech_url{kSpeechUrlVariable, speech.url()};
  platform::FakeCredentialStore store;
  platform::FakeLoopbackAudio device;
  FakeApp app;
  std::atomic<bool> listening{false};
};

TEST_F(ListeningControl, StartStreamsUntilStoppedAndReportsBothChanges) {
  // Script: no refusal and one result message, sent with no delay once 320 audio bytes have
  // arrived.
  speech.set_script({0, {{fakes::results_message("hi there", true, true), 0ms, 320}}, {}});
  testing::internal::CaptureStderr();
  ASSERT_TRUE(start_listening(app, store, device, listening));
  EXPECT_TRUE(listening.load());
  // The three events are the start, the partial and the chunk; "listening-changed false" only
  // follows the stop.
  ASSERT_TRUE(wait_for_events(3));
  listening = false;  // what stop_listening does
  app.join_tasks();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(event_log(),
            (std::vector<std::string>{"listening-changed true", "transcript-partial \"hi there\"",
                                      "transcript-chunk \"hi there\"", "listening-changed false"}));
  // Exactly one key request is made: a POST with no body and the saved session as a bearer token.
  auto requests = backend.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/session/deepgram-token");
  EXPECT_EQ(requests[0].authorization, "Bearer session-token");
  EXPECT_TRUE(requests[0].body.empty());
  auto connections = speech.connections();
  ASSERT_EQ(connections.size(), 1u);
  // The key the backend handed out becomes the websocket's authorization, and the log checked
  // below must not contain it.
  EXPECT_EQ(connections[0].authorization, "Token fake-deepgram-key");
  EXPECT_TRUE(connections[0].target.starts_with("/v1/listen?model=nova-2&"));
  EXPECT_GT(connections[0].audio_bytes, 0u);
  EXPECT_EQ(connections[0].odd_frames, 0u);
  EXPECT_NE(log.find("[stt] deepgram streaming (model nova-2)\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("fake-deepgram-key"), std::string::npos) << "the key is never logged";
  // No open streams left shows the capture side has closed the device.
  EXPECT_EQ(device.open_streams(), 0) << "the capture thread has ended";
}

// A flag that is already set makes start return success with no key request and no event.
TEST_F(ListeningControl, StartWhileListeningDoesNothing) {
  listening = true;
  ASSERT_TRUE(start_listening(app, store, device, listening));
  EXPECT_TRUE(listening.load());
  EXPECT_EQ(backend.count("/session/deepgram-token"), 0u);
  EXPECT_TRUE(app.events().empty());
}

// With the session cleared, start is refused before any request and the flag stays false.
TEST_F(ListeningControl, SignedOutIsRefusedWithoutRequest) {
  ASSERT_TRUE(auth::clear_session(store));
  auto r = start_listening(app, store, device, listening);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Not signed in. Sign in (Settings → Account) to start listening.");
  EXPECT_FALSE(listening.load());
  EXPECT_EQ(backend.count("/session/deepgram-token"), 0u);
  EXPECT_TRUE(app.events().empty());
}

struct KeyAnswer {
  const char* name;
  int status;
  std::string body;
  // When set, start_listening must fail with exactly this text.
  std::optional<std::string> error;  // none: listening starts
};

class SpeechKeyAnswers : public ListeningControl,
                         public ::testing::WithParamInterface<KeyAnswer> {};

TEST_P(SpeechKeyAnswers, AreJudged) {
  backend.set_deepgram(GetParam().status, GetParam().body);
  auto r = start_listening(app, store, device, listening);
  if (GetParam().error) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), *GetParam().error);
    EXPECT_FALSE(listening.load());
    EXPECT_TRUE(app.events().empty());
    EXPECT_TRUE(auth::load_session(store)) << "a refused key never removes the sign-in";
  } else {
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(wait_for_events(1));
    EXPECT_EQ(app.events()[0].name, "listening-changed");
  }
}

const std::string kValid = R"({"key":"k","model":"nova-2","expires_in":60})";

// Any 2xx status counts as success, shown here by 299, and unknown members are ignored. A negative
// or fractional expires_in, a missing model, or a body that is not JSON gives a decode error. 401
// reads as an expired session, and other statuses give the code and its reason text.
INSTANTIATE_TEST_SUITE_P(
    Backend, SpeechKeyAnswers,
    ::testing::Values(
        KeyAnswer{"expired", 401, "{}", "Session expired, sign in again (Settings → Account)."},
        KeyAnswer{"server_error", 500, "oops",
                  "Could not start listening (server 500 Internal Server Error)."},
        KeyAnswer{"unknown_status", 599, "",
                  "Could not start listening (server 599 <unknown status code>)."},
        KeyAnswer{"status_299_is_success", 299, kValid, std::nullopt},
        KeyAnswer{"extra_member_is_fine", 200,
                  R"({"key":"k","model":"nova-2","expires_in":60,"region":"eu"})", std::nullopt},
        KeyAnswer{"negative_lifetime", 200, R"({"key":"k","model":"nova-2","expires_in":-1})",
                  "error decoding response body"},
        KeyAnswer{"fractional_lifetime", 200, R"({"key":"k","model":"nova-2","expires_in":60.5})",
                  "error decoding response body"},
        KeyAnswer{"no_model", 200, R"({"key":"k","expires_in":60})",
                  "error decoding response body"},
        KeyAnswer{"not_json", 200, "<html>", "error decoding response body"}),
    [](const auto& info) { return std::string(info.param.name); });

// The port had a listener that is now stopped, so the connection attempt fails.
TEST_F(ListeningControl, UnreachableBackendGivesTheClientText) {
  int port = backend.port();
  backend.stop();
  // This override replaces the fixture's one for this test only.
  ScopedEnv url("LUMVO_BACKEND_URL", "http://127.0.0.1:" + std::to_string(port));
  auto r = start_listening(app, store, device, listening);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("error sending request for url (")) << r.error();
  EXPECT_FALSE(listening.load());
}

TEST_F(ListeningControl, SessionFailureArrivesAsListeningError) {
  // The speech service refuses the upgrade with 401. Start still succeeds because the key was
  // fetched, and the failure arrives later as a listening-error between the two changes.
  speech.set_script({401, {}, {}});
  testing::internal::CaptureStderr();
  ASSERT_TRUE(start_listening(app, store, device, listening));
  app.join_tasks();
  std::string log = testing::internal::GetCapturedStderr();
  const std::string text = "Deepgram connect failed: HTTP error: 401 Unauthorized";
  EXPECT_EQ(event_log(),
            (std::vector<std::string>{"listening-changed true", "listening-error \"" + text + "\"",
                                      "listening-changed false"}));
  EXPECT_FALSE(listening.load());
  EXPECT_NE(log.find("[deepgram] session error: " + text + "\n"), std::string::npos) << log;
  // Capture is never opened when the websocket fails to connect.
  EXPECT_EQ(device.opens(), 0) << "no capture without a connection";
}

TEST_F(ListeningControl, ServiceEndingTheSessionClearsTheFlag) {
  // The service sends one result and then closes the websocket; the flag must clear and no error
  // event may appear.
  speech.set_script(
      {0, {{fakes::results_message("bye", false, false), 0ms, 320}}, fakes::SpeechEnd::Close});
  ASSERT_TRUE(start_listening(app, store, device, listening));
  app.join_tasks();
  EXPECT_FALSE(listening.load());
  auto log = event_log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "listening-changed true");
  EXPECT_EQ(log.back(), "listening-changed false");
  for (const auto& line : log) EXPECT_FALSE(line.starts_with("listening-error"));
}

// Notes when the end of listening was announced.
class StopWatchApp : public FakeApp {
 public:
  // Records when the false change is emitted, then passes the event on. It uses its own lock
  // because ended() reads the time from the test thread.
  base::Status emit(std::string_view event, const desktop::Json& payload) override {
    if (event == "listening-changed" && payload == false) {
      std::lock_guard lock(mutex_);
      ended_ = std::chrono::steady_clock::now();
    }
    return FakeApp::emit(event, payload);
  }
  std::optional<std::chrono::steady_clock::time_point> ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> ended_;
};

// The fake never answers the close and never closes the connection itself, yet the end must still
// be announced within 500 ms of clearing the flag.
TEST_F(ListeningControl, StopIsAnnouncedPromptlyWhenTheServiceNeverAnswersTheClose) {
  fakes::SpeechScript silent_peer;
  silent_peer.answer_close = false;  // and it never ends the connection itself
  speech.set_script(silent_peer);
  StopWatchApp watched;
  ASSERT_TRUE(start_listening(watched, store, device, listening));
  // Waits until audio frames have reached the service, so the stop comes in the middle of
  // streaming.
  ASSERT_TRUE(speech.wait_for([](const auto& c) { return !c.empty() && c[0].binary_frames > 0; }));
  const auto stopped = std::chrono::steady_clock::now();
  listening = false;  // what stop_listening does
  watched.join_tasks();
  ASSERT_TRUE(watched.ended());
  EXPECT_LT(*watched.ended() - stopped, 500ms)
      << "\"listening-changed\" false waited for an answer to the close frame";
  ASSERT_TRUE(speech.wait_for([](const auto& c) { return c[0].ended; }));
  auto connection = speech.connections()[0];
  // On stop the client sends exactly one CloseStream text message and then a close frame with no
  // status code.
  EXPECT_EQ(connection.texts, std::vector<std::string>{R"({"type":"CloseStream"})"});
  EXPECT_TRUE(connection.got_close);
  EXPECT_EQ(connection.close_code, 0) << "the close frame carries no status code";
}

// Clears the flag the moment listening is announced, as a stop that arrives
// while the key is fetched would.
class StopOnAnnounce : public FakeApp {
 public:
  // Holds a reference, so the flag must outlive this app.
  explicit StopOnAnnounce(std::atomic<bool>& listening) : listening_(listening) {}
  base::Status emit(std::string_view event, const desktop::Json& payload) override {
    if (event == "listening-changed" && payload == true) listening_ = false;
    return FakeApp::emit(event, payload);
  }

 private:
  std::atomic<bool>& listening_;
};

// The flag clears as soon as "listening-changed true" is emitted. The session still connects,
// sends CloseStream and closes, without sending any audio frame.
TEST_F(ListeningControl, StopWhileStartingStillRunsTheSessionWhichClosesAtOnce) {
  StopOnAnnounce stopping_app(listening);
  ASSERT_TRUE(start_listening(stopping_app, store, device, listening));
  stopping_app.join_tasks();
  std::vector<std::string> names;
  for (const auto& e : stopping_app.events()) names.push_back(e.name + " " + e.payload.dump());
  EXPECT_EQ(names, (std::vector<std::string>{"listening-changed true", "listening-changed false"}));
  ASSERT_TRUE(speech.wait_for([](const auto& c) { return !c.empty() && c.back().ended; }));
  auto connection = speech.connections().back();
  EXPECT_EQ(connection.texts, std::vector<std::string>{R"({"type":"CloseStream"})"});
  EXPECT_EQ(connection.binary_frames, 0u);
}

}  // namespace
}  // namespace listening
