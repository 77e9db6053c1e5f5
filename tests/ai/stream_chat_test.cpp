// The streaming chat commands against the fake backend over real HTTP.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "ai/stream_chat.h"
#include "auth/account.h"
#include "auth/credentials.h"
#include "auth/sign_in.h"
#include "backend_test_env.h"
#include "desktop/invocation.h"  // fake_app.h uses Responder without including it
#include "desktop/testing/fake_app.h"
#include "platform/credential_store_fake.h"

namespace {

using namespace std::chrono_literals;

// Every test starts signed in with the token "tok" on top of the fake backend's own setup.
class StreamChat : public testenv::WithFakeBackend {
 protected:
  void SetUp() override {
    WithFakeBackend::SetUp();
    ASSERT_TRUE(auth::save_session(store, "tok"));
  }

  // Checks that every event is an ai-chunk whose payload holds only content, and returns the
  // contents in the order they were emitted.
  std::vector<std::string> pieces() {
    std::vector<std::string> out;
    for (const auto& e : app.events()) {
      EXPECT_EQ(e.name, "ai-chunk");
      EXPECT_TRUE(e.payload.is_object() && e.payload.size() == 1);
      out.push_back(e.payload.at("content").get<std::string>());
    }
    return out;
  }

  // Runs a text request and returns its reply with what it logged.
  std::pair<base::Status, std::string> ask(std::vector<ai::ChatMessage> messages = {
                                               {"user", "q"}}) {
    ::testing::internal::CaptureStderr();
    // stderr is captured around the call so each test can check the timing lines the request logs.
    auto reply = ai::ask_ai(app, store, std::move(messages), "test/model");
    return {reply, ::testing::internal::GetCapturedStderr()};
  }

  // Polls up to 1000 times at 10 ms, so it waits about 10 s at most.
  bool wait_for_events(size_t n) {
    for (int i = 0; i < 1000; ++i) {
      if (app.events().size() >= n) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  desktop::testing::FakeApp app;
  platform::FakeCredentialStore store;
};

// MatchesRegex must match the whole log, so every pattern spells out each expected line, including
// its line feed.
bool log_matches(const std::string& log, const std::string& pattern) {
  return ::testing::Matches(::testing::MatchesRegex(pattern))(log);
}

// Two pieces 20 ms apart, then the end mark. Each piece becomes one event, and the log has one
// first-token line and one done line counting 2 tokens.
TEST_F(StreamChat, HalvesOfAWordThenTheEndMark) {
  backend->push_chat(fakes::words_script({"Hel", "lo"}, true, 20ms));
  auto [reply, log] = ask({{"system", "be brief"}, {"user", "hi"}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(pieces(), (std::vector<std::string>{"Hel", "lo"}));
  EXPECT_TRUE(
      log_matches(log, "\\[ai\\] first token at [0-9]+ ms\n\\[ai\\] done: 2 tokens in [0-9]+ ms\n"))
      << log;

  auto requests = backend->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/chat");
  EXPECT_EQ(requests[0].authorization, "Bearer tok");
  EXPECT_EQ(requests[0].content_type, "application/json");
  EXPECT_EQ(
      requests[0].body,
      R"({"messages":[{"content":"be brief","role":"system"},{"content":"hi","role":"user"}],"model":"test/model"})");
}

// No history is given, so the body holds only the appended user message. No script is pushed, so
// the pieces are the fake backend's own reply.
TEST_F(StreamChat, VisionBodyReachesTheBackend) {
  ::testing::internal::CaptureStderr();
  auto reply =
      ai::ask_ai_vision(app, store, {}, "v/model", "Read this", {"data:image/png;base64,QQ=="});
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(
      backend->requests().at(0).body,
      R"({"messages":[{"content":[{"text":"Read this","type":"text"},{"image_url":{"url":"data:image/png;base64,QQ=="},"type":"image_url"}],"role":"user"}],"model":"v/model"})");
  EXPECT_EQ(pieces(), (std::vector<std::string>{"Hello", " world"}));
}

// Bodies of a 2xx reply, piece by piece, and what the pages get.
struct BodyCase {
  // Each piece is written as its own step with 15 ms before it, so data lines are split exactly
  // where the case cuts them.
  const char* name;
  std::vector<std::string> pieces;
  std::vector<std::string> events;
  const char* log;  // a pattern
};

class StreamBodies : public StreamChat, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(StreamBodies, EmitsEveryCompleteDataLine) {
  fakes::ChatScript script;
  for (const auto& p : GetParam().pieces) script.steps.push_back({p, 15ms, {}});
  backend->push_chat(script);
  auto [reply, log] = ask();
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(pieces(), GetParam().events);
  EXPECT_TRUE(log_matches(log, GetParam().log)) << log;
}

// Cutting just after the \xC3 byte splits é between two writes; the reader must join the bytes
// before decoding.
const std::string kEacute = fakes::data_line("caf\xC3\xA9");
const std::string kDone(fakes::kDoneLine);

// Covers these cases: CRLF endings, event, id and comment lines ignored, and data: with no space
// or after leading spaces accepted. A role-only delta emits nothing. A last line without a line
// feed is dropped and logged as "stream ended". A body with no data lines emits nothing. Text
// after the end mark is ignored. Error objects and bad JSON are skipped. Quotes and line breaks
// inside a piece are passed through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Bodies, StreamBodies,
    ::testing::Values(
        BodyCase{"two_byte_character_in_two_pieces",
                 {kEacute.substr(0, kEacute.find('\xC3') + 1),
                  kEacute.substr(kEacute.find('\xC3') + 1), kDone},
                 {"caf\xC3\xA9"},
                 "\\[ai\\] first token at [0-9]+ ms\n\\[ai\\] done: 1 tokens in [0-9]+ ms\n"},
        BodyCase{"crlf_and_other_fields",
                 {"event: delta\r\nid: 7\r\n: comment\r\n",
                  "data:" + std::string(R"({"choices":[{"delta":{"content":"a"}}]})") + "\r\n\r\n",
                  "  data: [DONE]\r\n"},
                 {"a"},
                 "\\[ai\\] first token at [0-9]+ ms\n\\[ai\\] done: 1 tokens in [0-9]+ ms\n"},
        BodyCase{"role_only_first_delta",
                 {R"(data: {"choices":[{"delta":{"role":"assistant"}}]})"
                  "\n",
                  fakes::data_line("x"), kDone},
                 {"x"},
                 "\\[ai\\] first token at [0-9]+ ms\n\\[ai\\] done: 1 tokens in [0-9]+ ms\n"},
        BodyCase{
            "ends_without_end_mark",
            {fakes::data_line("a"), fakes::data_line("b"),
             R"(data: {"choices":[{"delta":{"content":"c"}}]})"},
            {"a", "b"},
            "\\[ai\\] first token at [0-9]+ ms\n\\[ai\\] stream ended: 2 tokens in [0-9]+ ms\n"},
        BodyCase{"plain_json_body",
                 {R"({"choices":[{"message":{"content":"whole"}}]})"},
                 {},
                 "\\[ai\\] stream ended: 0 tokens in [0-9]+ ms\n"},
        BodyCase{"end_mark_then_more_in_one_piece",
                 {fakes::data_line("a") + kDone + fakes::data_line("never")},
                 {"a"},
                 "\\[ai\\] first token at [0-9]+ ms\n\\[ai\\] done: 1 tokens in [0-9]+ ms\n"},
        BodyCase{"error_object_and_bad_json_skipped",
                 {"data: {\"error\":\"x\"}\ndata: {nope\n", fakes::data_line("ok"), kDone},
                 {"ok"},
                 "\\[ai\\] first token at [0-9]+ ms\n\\[ai\\] done: 1 tokens in [0-9]+ ms\n"},
        BodyCase{"quote_and_line_break_in_piece",
                 {fakes::data_line("say \"hi\"\nnow"), kDone},
                 {"say \"hi\"\nnow"},
                 "\\[ai\\] first token at [0-9]+ ms\n\\[ai\\] done: 1 tokens in [0-9]+ ms\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// With no session, no request is sent and nothing is logged.
TEST_F(StreamChat, NotSignedIn) {
  ASSERT_TRUE(auth::clear_session(store));
  auto [reply, log] = ask();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Not signed in. Open Settings → Account and sign in to use Lumvo.");
  EXPECT_TRUE(backend->requests().empty());
  EXPECT_EQ(log, "");
}

// A rejected token gives the expired text but stays stored, so auth_status is still true.
TEST_F(StreamChat, ExpiredSessionKeepsTheToken) {
  backend->set_valid_token("another");
  auto [reply, log] = ask();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Session expired, sign in again (Settings → Account).");
  EXPECT_TRUE(auth::auth_status(store));
  EXPECT_EQ(log, "");
}

// The account lookup with a rejected token ends the session. The next chat then fails as not
// signed in and never reaches /chat.
TEST_F(StreamChat, AfterTheAccountLookupEndedTheSession) {
  backend->set_valid_token("another");
  auto account = auth::account_me(store);
  ASSERT_FALSE(account);
  EXPECT_EQ(account.error(), "not_signed_in");
  auto [reply, log] = ask();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Not signed in. Open Settings → Account and sign in to use Lumvo.");
  EXPECT_EQ(backend->count("/chat"), 0u);
}

TEST_F(StreamChat, ErrorStatusesCarryTheBody) {
  struct Case {
    int status;
    std::string body;
    std::string text;
  };
  // The text keeps the body as sent, spaces and line feed included. Its reason phrase comes from
  // the status, and 599 has none. The invalid byte \xFF becomes U+FFFD, written \xEF\xBF\xBD.
  const Case cases[] = {
      {500, "upstream failed\n", "Backend error 500 Internal Server Error: upstream failed\n"},
      {429, "  slow down  ", "Backend error 429 Too Many Requests:   slow down  "},
      {599, "odd\xFF", "Backend error 599 <unknown status code>: odd\xEF\xBF\xBD"},
      {404, "", "Backend error 404 Not Found: "},
  };
  for (const auto& c : cases) {
    fakes::ChatScript script;
    script.status = c.status;
    script.content_type = "text/plain";
    script.steps.push_back({c.body, {}, {}});
    backend->push_chat(script);
    auto [reply, log] = ask();
    ASSERT_FALSE(reply) << c.status;
    EXPECT_EQ(reply.error(), c.text);
  }
  // No error status emits any event to the pages.
  EXPECT_TRUE(app.events().empty());
}

// A long error body reaches the page cut, and is not read past the cut: the
// backend's writes fail long before its last one.
TEST_F(StreamChat, LongErrorBodiesAreCut) {
  constexpr size_t kLimit = 64 * 1024;
  const std::string kMarker = "… [cut: the answer is longer than 64 KiB]";
  struct Case {
    const char* name;
    std::string head;  // then 'e' up to `size` bytes
    size_t size;
    std::string text;  // after "Backend error 500 Internal Server Error: "
  };
  // A two-byte character across the cut is not split: it goes with the rest.
  const std::string straddling = std::string(kLimit - 1, 'e') + "\xC3\xA9";
  // Exactly 64 KiB comes back whole with no marker, and every byte is written. In the second case
  // 65535 'e' are followed by é, whose second byte would be byte 65537, so é is dropped whole and
  // the marker follows. The backend is asked for 64 MiB but must be cut off.
  const Case cases[] = {
      {"at_the_limit", {}, kLimit, std::string(kLimit, 'e')},
      {"character_across_the_cut", straddling, 64 * 1024 * 1024,
       std::string(kLimit - 1, 'e') + kMarker},
  };
  for (const auto& c : cases) {
    struct Writes {
      std::atomic<size_t> bytes{0};
      std::atomic<bool> over{false};
    };
    auto writes = std::make_shared<Writes>();
    fakes::ChatScript script;
    script.status = 500;
    script.content_type = "text/plain";
    // Writes the head, if any, then 64 KiB pieces up to size, and records how many bytes got
    // through before a write failed. The shared Writes keeps the record alive for the checks
    // below.
    script.writer = [&c, writes](const std::function<bool(std::string_view)>& write) {
      std::string piece(64 * 1024, 'e');
      size_t sent = 0;
      if (c.head.empty() || write(c.head)) {
        sent = c.head.size();
        while (sent < c.size) {
          std::string_view next(piece.data(), std::min(piece.size(), c.size - sent));
          if (!write(next)) break;
          sent += next.size();
        }
      }
      writes->bytes = sent;
      writes->over = true;
    };
    backend->push_chat(script);
    auto [reply, log] = ask();
    ASSERT_FALSE(reply) << c.name;
    // The error text stays within about 1 KiB of the limit, whatever the backend tried to send.
    ASSERT_LT(reply.error().size(), kLimit + 1024) << c.name;
    EXPECT_EQ(reply.error(), "Backend error 500 Internal Server Error: " + c.text) << c.name;
    // The writer runs on the backend's side, so this waits up to 2000 × 5 ms = 10 s for it to
    // finish.
    for (int i = 0; i < 2000 && !writes->over; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(writes->over) << c.name;
    // Fewer bytes than asked shows the client stopped reading at the cut. At the limit, every byte
    // must have been taken.
    if (c.size > kLimit)
      EXPECT_LT(writes->bytes.load(), c.size) << c.name;
    else
      EXPECT_EQ(writes->bytes.load(), c.size) << c.name;
  }
}

// A line that never ends is not buffered for ever.
TEST_F(StreamChat, AnOverlongLineEndsTheRequest) {
  // 17 MiB exceeds the 16 MiB line limit. The piece "a" before it stays emitted.
  constexpr size_t kLine = 17 * 1024 * 1024;
  fakes::ChatScript script;
  script.writer = [](const std::function<bool(std::string_view)>& write) {
    if (!write(fakes::data_line("a"))) return;
    std::string piece(64 * 1024, 'x');
    if (!write("data: ")) return;
    for (size_t sent = 0; sent < kLine; sent += piece.size())
      if (!write(piece)) return;
    write("\n");
    write(fakes::kDoneLine);
  };
  backend->push_chat(script);
  auto [reply, log] = ask();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(),
            "The backend sent a line longer than 16 MiB, so the answer was stopped.");
  EXPECT_EQ(pieces(), std::vector<std::string>{"a"});
}

// cut_off drops the connection without an end mark. Both pieces already emitted stay, and the
// reply is the transport error.
TEST_F(StreamChat, TransportFailureMidStreamKeepsWhatWasEmitted) {
  auto script = fakes::words_script({"a", "b"}, false, 10ms);
  script.cut_off = true;
  backend->push_chat(script);
  auto [reply, log] = ask();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "request or response body error");
  EXPECT_EQ(pieces(), (std::vector<std::string>{"a", "b"}));
}

// The backend is destroyed before the request, so the connection fails and the error names the
// full /chat URL.
TEST_F(StreamChat, BackendNotReachable) {
  auto url = backend->base_url();
  backend.reset();
  auto [reply, log] = ask();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "error sending request for url (" + url + "/chat)");
}

// An older request stops at its next piece once a newer one has started,
// without emitting that piece, and answers done.
struct Overtaking {
  const char* name;
  bool newer_signed_in;
};

class Overtaken : public StreamChat, public ::testing::WithParamInterface<Overtaking> {};

// The older reply holds at its second step until the newer request has returned. old-2 therefore
// arrives only after it has been overtaken and must not be emitted.
TEST_P(Overtaken, OlderStreamEndsSilently) {
  std::latch newer_done(1);
  fakes::ChatScript older;
  older.steps.push_back({fakes::data_line("old-1"), {}, {}});
  older.steps.push_back({fakes::data_line("old-2"), {}, [&] { newer_done.wait(); }});
  older.steps.push_back({std::string(fakes::kDoneLine), {}, {}});
  backend->push_chat(older);
  backend->push_chat(fakes::words_script({"new-1", "new-2"}));

  base::Status older_reply;
  ::testing::internal::CaptureStderr();
  // Waiting for old-1 makes sure the older request is streaming before the newer one starts.
  std::thread first([&] { older_reply = ai::ask_ai(app, store, {{"user", "1"}}, "m"); });
  ASSERT_TRUE(wait_for_events(1));

  platform::FakeCredentialStore signed_out;
  // A newer request that fails at once for lack of a session still ends the older one.
  auto& newer_store = GetParam().newer_signed_in ? store : signed_out;
  auto newer_reply = ai::ask_ai(app, newer_store, {{"user", "2"}}, "m");
  newer_done.count_down();
  first.join();
  auto log = ::testing::internal::GetCapturedStderr();

  EXPECT_TRUE(older_reply) << older_reply.error();
  if (GetParam().newer_signed_in) {
    EXPECT_TRUE(newer_reply) << newer_reply.error();
    EXPECT_EQ(pieces(), (std::vector<std::string>{"old-1", "new-1", "new-2"}));
  } else {
    ASSERT_FALSE(newer_reply);
    EXPECT_EQ(pieces(), std::vector<std::string>{"old-1"});
  }
  // Only the newer request (when it streamed) writes an ending line.
  EXPECT_EQ(log.find("stream ended"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Newer, Overtaken,
                         ::testing::Values(Overtaking{"streams", true},
                                           Overtaking{"fails_at_once", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The counter rises by one for each ask_ai call, even when it fails for lack of a session before
// any request is sent.
TEST_F(StreamChat, RequestIdsCountEveryCall) {
  auto before = ai::AI_REQUEST_SEQ.load();
  ASSERT_TRUE(auth::clear_session(store));
  (void)ask();
  (void)ask();
  EXPECT_EQ(ai::AI_REQUEST_SEQ.load(), before + 2);
}

}  // namespace
