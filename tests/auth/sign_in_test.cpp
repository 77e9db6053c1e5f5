// Browser sign-in end to end against the fake backend: a test "browser"
// fetches the sign-in page, follows its redirect to the loopback listener, and
// the command stores the token and tells the pages.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "auth/callback_page.h"
#include "auth/credentials.h"
#include "auth/sign_in.h"
#include "backend_test_env.h"
#include "desktop/invocation.h"  // fake_app.h uses Responder without including it
#include "desktop/testing/fake_app.h"
#include "platform/credential_store_fake.h"
#include "platform/linux/backends.h"
#include "raw_http.h"

namespace {

using namespace std::chrono_literals;

// Plays the browser: runs its visit on a thread of its own, as the real one
// would, so that the opener returns at once.
class TestBrowser : public platform::UrlOpener {
 public:
  using Visit = std::function<void(const std::string& url)>;
  // The visit runs once for each opened URL, each time on a new thread. This lets it drive the
  // loopback listener while sign_in, on the test's thread, is still waiting for the callback.
  explicit TestBrowser(Visit visit) : visit_(std::move(visit)) {}
  // Destroying a joinable std::thread calls std::terminate, so every visit thread is joined before
  // the object goes away.
  ~TestBrowser() override { join(); }
  void join() {
    // Threads are swapped out under the lock and joined outside it. A visit that calls open again,
    // which takes the same lock, can then still run instead of blocking the join.
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }
  // Records the URL and starts the visit, then reports success at once, without waiting for the
  // visit to finish. std::thread copies visit_ and url into the new thread.
  std::expected<void, std::string> open(const std::string& url) override {
    std::lock_guard lock(mutex_);
    urls_.push_back(url);
    threads_.emplace_back(visit_, url);
    return {};
  }
  // Returns a copy taken under the lock, so it can be read while visits are still running.
  std::vector<std::string> urls() {
    std::lock_guard lock(mutex_);
    return urls_;
  }

 private:
  Visit visit_;
  std::mutex mutex_;
  std::vector<std::string> urls_;
  std::vector<std::thread> threads_;
};

// Records the URL and always fails with "no handler for it". The tests expect sign_in and
// open_in_browser to pass that text on behind "could not open browser: ".
class FailingOpener : public platform::UrlOpener {
 public:
  std::expected<void, std::string> open(const std::string& url) override {
    opened = url;
    return std::unexpected(std::string("no handler for it"));
  }
  std::string opened;
};

// The Location of the fake's answer to the sign-in page.
std::string follow_sign_in_page(const std::string& url) {
  auto path_start = url.find('/', url.find("://") + 3);
  httplib::Client client(url.substr(0, path_start));
  auto res = client.Get(url.substr(path_start));
  // Anything but a 302 answer, or no answer at all, yields an empty Location. Only the redirect's
  // Location carries the listener's port and callback path.
  if (!res || res->status != 302) return {};
  return res->get_header_value("Location");
}

std::string target_of(const std::string& location) {
  return location.substr(location.find('/', location.find("://") + 3));
}

// A complete request head that ends in a blank line. It is sent as raw bytes, so each test
// controls exactly what the listener reads.
std::string callback_request(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html\r\n\r\n";
}

// The fixture's state is shared by the test body and the visit threads. app records the events
// emitted to the pages and store holds the session. answers is guarded by mutex because visit
// threads append to it.
class SignIn : public testenv::WithFakeBackend {
 protected:
  desktop::testing::FakeApp app;
  platform::FakeCredentialStore store;
  std::mutex mutex;
  std::vector<std::string> answers;  // what the "browser" was shown

  // Called from visit threads while the test body may be reading, hence the lock.
  void keep(std::string answer) {
    std::lock_guard lock(mutex);
    answers.push_back(std::move(answer));
  }
  std::vector<std::string> shown() {
    std::lock_guard lock(mutex);
    return answers;
  }
  // Keeps only "auth-changed" events, so other events the app emits do not change the counts the
  // tests check.
  std::vector<desktop::testing::EmittedEvent> auth_events() {
    std::vector<desktop::testing::EmittedEvent> out;
    for (auto& e : app.events())
      if (e.name == "auth-changed") out.push_back(e);
    return out;
  }
};

TEST_F(SignIn, BrowserRoundTripStoresTheDecodedToken) {
  // The token arrives percent-encoded and is expected back decoded form-style: "%2F" becomes '/',
  // '+' becomes a space, and "%C3%A9" becomes the two bytes of é. That gives "a/b c\xC3\xA9"
  // below.
  backend->set_signin_token("a%2Fb+c%C3%A9");
  TestBrowser browser([&](const std::string& url) {
    auto location = follow_sign_in_page(url);
    keep(testenv::raw_http(testenv::port_of(location), callback_request(target_of(location))));
  });
  // A successful sign_in answers a null JSON value, stores the token and sends exactly one
  // auth-changed event with payload true.
  auto reply = auth::sign_in(app, store, browser);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_TRUE(reply->is_null());
  EXPECT_EQ(auth::load_session(store), "a/b c\xC3\xA9");
  EXPECT_TRUE(auth::auth_status(store));
  auto events = auth_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, true);

  auto urls = browser.urls();
  ASSERT_EQ(urls.size(), 1u);
  // The URL handed to the browser is the backend's sign-in page, redirecting to the loopback
  // listener on a port chosen at run time, with callback path "/cb".
  EXPECT_TRUE(urls[0].starts_with(backend->base_url() + "/signin?redirect=http://127.0.0.1:"));
  EXPECT_TRUE(urls[0].ends_with("/cb"));
  // sign_in can return before the visit thread has received and kept the listener's answer, so the
  // thread is joined before reading shown().
  browser.join();
  auto page = shown();
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0], auth::signed_in_response());
}

TEST_F(SignIn, AnswerPageIsFixed) {
  // The page size is pinned twice, here and inside the expected Content-Length header. Changing
  // the page means updating both numbers.
  EXPECT_EQ(auth::kSignedInPage.size(), 275u);
  EXPECT_EQ(auth::signed_in_response(),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
            "275\r\nConnection: close\r\n\r\n" +
                auth::kSignedInPage);
}

// Requests the browser sends before the real callback; each gets the page and
// the wait goes on, until the last request (the good one) ends it.
struct Detour {
  // Used as the generated test's name through the name lambda of the instantiation.
  const char* name;
  std::vector<std::string> targets_before;  // "{cb}" is replaced by the callback's target
};

class SignInDetours : public SignIn, public ::testing::WithParamInterface<Detour> {};

// Each detour is sent on its own connection before the real callback. Every one must get the
// signed-in page and leave the wait running. If a detour ended the wait, the real callback would
// find no listener and its kept answer would not match.
TEST_P(SignInDetours, WaitGoesOnUntilAUsableToken) {
  backend->set_signin_token("good-token");
  TestBrowser browser([&](const std::string& url) {
    auto location = follow_sign_in_page(url);
    auto port = testenv::port_of(location);
    for (auto target : GetParam().targets_before)
      keep(testenv::raw_http(port, callback_request(target)));
    keep(testenv::raw_http(port, callback_request(target_of(location))));
  });
  auto reply = auth::sign_in(app, store, browser);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(auth::load_session(store), "good-token");
  browser.join();
  auto page = shown();
  // One answer per detour plus one for the real callback, all identical, and a single auth-changed
  // event in total.
  ASSERT_EQ(page.size(), GetParam().targets_before.size() + 1);
  for (const auto& p : page) EXPECT_EQ(p, auth::signed_in_response());
  EXPECT_EQ(auth_events().size(), 1u);
}

// The refused detours are a path other than the callback, a query without a token, a first token
// value that is empty even though a later one follows, or a token that decodes to CR/LF, NUL or
// DEL.
INSTANTIATE_TEST_SUITE_P(
    Requests, SignInDetours,
    ::testing::Values(Detour{"icon_request", {"/favicon.ico"}},
                      Detour{"empty_token_then_value", {"/cb?token=&token=later"}},
                      Detour{"no_query", {"/cb"}}, Detour{"other_keys", {"/cb?code=1"}},
                      // A token that could not travel in a header is refused.
                      Detour{"line_break_in_token", {"/cb?token=abc%0D%0AX-Evil:%201"}},
                      Detour{"nul_in_token", {"/cb?token=a%00b"}},
                      Detour{"del_in_token", {"/cb?token=a%7F"}},
                      Detour{"several", {"/", "/favicon.ico", "/cb?token="}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SignIn, SlowBrowserIsReadBeforeItIsAnswered) {
  // The request line arrives well after the connection: it must still count.
  backend->set_signin_token("slow-token");
  TestBrowser browser([&](const std::string& url) {
    auto location = follow_sign_in_page(url);
    keep(testenv::raw_http(testenv::port_of(location), callback_request(target_of(location)),
                           600ms));
  });
  // The overall limit is raised so that only the slowness of this one connection is being tested,
  // not the deadline.
  auth::SignInTiming timing;
  timing.limit = 30s;
  auto reply = auth::sign_in(app, store, browser, timing);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(auth::load_session(store), "slow-token");
}

TEST_F(SignIn, SilentConnectionCountsAsEmptyAfterItsBudget) {
  backend->set_signin_token("after-silence");
  TestBrowser browser([&](const std::string& url) {
    auto location = follow_sign_in_page(url);
    auto port = testenv::port_of(location);
    // The visit thread is sequential, so the real callback is sent only after this 700 ms silence.
    // Meanwhile the listener must give up on the silent connection after its 200 ms request_wait
    // and keep listening.
    keep(testenv::raw_http(port, "", 700ms));  // connects, says nothing, waits
    keep(testenv::raw_http(port, callback_request(target_of(location))));
  });
  auth::SignInTiming timing;
  timing.request_wait = 200ms;
  auto reply = auth::sign_in(app, store, browser, timing);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(auth::load_session(store), "after-silence");
}

TEST_F(SignIn, TimesOutWithoutCallback) {
  // A session saved beforehand must survive the failed sign-in unchanged.
  ASSERT_TRUE(auth::save_session(store, "before"));
  // The visit never follows the redirect, so no callback ever arrives.
  TestBrowser browser([](const std::string&) {});
  auth::SignInTiming timing;
  timing.limit = 300ms;
  auto started = std::chrono::steady_clock::now();
  auto reply = auth::sign_in(app, store, browser, timing);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Sign-in timed out. Please try again.");
  // sign_in must not give up before its limit has passed.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  EXPECT_EQ(auth::load_session(store), "before");
  EXPECT_TRUE(auth_events().empty());
}

TEST_F(SignIn, ListenerIsClosedAfterTheWait) {
  std::string location;
  TestBrowser browser([&](const std::string& url) {
    // location is written on the visit thread. It is read only after browser.join(), which orders
    // the write before the read.
    location = follow_sign_in_page(url);
    keep(testenv::raw_http(testenv::port_of(location), callback_request(target_of(location))));
  });
  ASSERT_TRUE(auth::sign_in(app, store, browser));
  browser.join();
  // Nobody listens on that port any more: the connection is refused.
  EXPECT_EQ(testenv::raw_http(testenv::port_of(location), callback_request("/cb?token=x")), "");
}

TEST_F(SignIn, BrowserThatCannotOpen) {
  FailingOpener opener;
  // No auth-changed event is sent when the browser cannot be opened.
  auto reply = auth::sign_in(app, store, opener);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "could not open browser: no handler for it");
  EXPECT_TRUE(auth_events().empty());
}

TEST_F(SignIn, BaseUrlOfAnotherSchemeNeverReachesTheSystem) {
  // The backend address comes from this environment variable for the scope of other. The system
  // opener refuses the file: URL with its own "unsupported URL scheme" text.
  testenv::ScopedEnv other("LUMVO_BACKEND_URL", "file:///etc");
  auto opener = platform::system_url_opener();
  auto reply = auth::sign_in(app, store, *opener);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "could not open browser: unsupported URL scheme");
}

// The browser is answered only once the token is stored, and learns when it
// was not; the command answers the store's error and the old token stays.
struct StoreFailure {
  const char* name;
  std::string token;  // as the backend puts it into the redirect
  // std::nullopt leaves the store working normally. The over-long case still expects an error for
  // its 1300-character token.
  std::optional<platform::CredentialStoreError> store_error;
  std::string error;       // what `sign_in` answers
  std::string shown_text;  // how the page shows it
};

// gtest looks up PrintTo to print a parameter, so failures show the case name instead of a
// 1300-byte token.
void PrintTo(const StoreFailure& c, std::ostream* os) {
  *os << c.name;
}

class SignInStoreFailure : public SignIn, public ::testing::WithParamInterface<StoreFailure> {};

TEST_P(SignInStoreFailure, BrowserIsToldSignInFailed) {
  // "kept" is stored first so the test can show that a failed sign-in leaves the old session in
  // place.
  ASSERT_TRUE(auth::save_session(store, "kept"));
  backend->set_signin_token(GetParam().token);
  store.fail_with(GetParam().store_error);
  TestBrowser browser([&](const std::string& url) {
    auto location = follow_sign_in_page(url);
    keep(testenv::raw_http(testenv::port_of(location), callback_request(target_of(location))));
  });
  auto reply = auth::sign_in(app, store, browser);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), GetParam().error);
  // The forced failure is lifted before reading back, otherwise load_session would itself hit the
  // store error.
  store.fail_with(std::nullopt);
  EXPECT_EQ(auth::load_session(store), "kept");
  EXPECT_TRUE(auth_events().empty());

  browser.join();
  auto page = shown();
  ASSERT_EQ(page.size(), 1u);
  // head keeps its final CRLF (split + 2), so the Content-Length search below, which needs "\r\n"
  // on both sides, also matches when it is the last header.
  auto split = page[0].find("\r\n\r\n");
  ASSERT_NE(split, std::string::npos) << page[0];
  std::string head = page[0].substr(0, split + 2);
  std::string body = page[0].substr(split + 4);
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n")) << head;
  // Content-Length must count the body's bytes after escaping. For example, '<' becomes the four
  // bytes "&lt;".
  EXPECT_NE(head.find(fmt::format("\r\nContent-Length: {}\r\n", body.size())), std::string::npos)
      << head;
  EXPECT_NE(body.find("Sign-in failed"), std::string::npos) << body;
  EXPECT_NE(body.find(GetParam().shown_text), std::string::npos) << body;
  EXPECT_EQ(body.find("Signed in"), std::string::npos) << body;
}

// sign_in answers the store's text as it is, while the page shows it HTML-escaped: ' becomes
// &#39;, < &lt;, > &gt;, & &amp; and " &quot;. The text of the second case has nothing to escape,
// so both forms are the same.
INSTANTIATE_TEST_SUITE_P(
    Stores, SignInStoreFailure,
    ::testing::Values(
        StoreFailure{"keyring_locked", "fresh",
                     platform::CredentialStoreError{platform::CredentialFailure::NoStorageAccess,
                                                    "prompt <dismissed> & \"denied\""},
                     "Couldn't access platform secure storage: prompt <dismissed> & \"denied\"",
                     "Couldn&#39;t access platform secure storage: prompt &lt;dismissed&gt; "
                     "&amp; &quot;denied&quot;"},
        StoreFailure{"keyring_absent", "fresh",
                     platform::CredentialStoreError{platform::CredentialFailure::PlatformFailure,
                                                    "The name org.freedesktop.secrets was not "
                                                    "provided by any .service files"},
                     "Platform secure storage failure: The name org.freedesktop.secrets was not "
                     "provided by any .service files",
                     "Platform secure storage failure: The name org.freedesktop.secrets was not "
                     "provided by any .service files"},
        StoreFailure{
            "token_over_the_limit", std::string(1300, 'x'), std::nullopt,
            "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars",
            "Attribute &#39;password encoded as UTF-16&#39; is longer than platform limit of 2560 "
            "chars"}),
    [](const auto& info) { return std::string(info.param.name); });

// Requests the listener must not take a token from, sent ahead of the real
// callback: each is answered and the wait goes on.
enum class Answer { Refused, Page, Taken };
struct OddRequest {
  const char* name;
  std::string bytes;  // sent as they are; the client then waits for the answer
  // Refused means a 400 answer and the real callback's token is stored later. Page means the
  // signed-in page without taking a token. Taken means the token is stored and the wait ends at
  // once.
  Answer answer;
};

void PrintTo(const OddRequest& c, std::ostream* os) {
  *os << c.name;
}

class SignInOddRequest : public SignIn, public ::testing::WithParamInterface<OddRequest> {};

// request_wait bounds the request that never ends its line. The 30 s limit keeps the deadline out
// of the way.
TEST_P(SignInOddRequest, IsAnsweredWithoutEndingTheWait) {
  backend->set_signin_token("good-token");
  TestBrowser browser([&](const std::string& url) {
    auto location = follow_sign_in_page(url);
    auto port = testenv::port_of(location);
    keep(testenv::raw_http(port, GetParam().bytes));
    keep(testenv::raw_http(port, callback_request(target_of(location))));
  });
  auth::SignInTiming timing;
  timing.limit = 30s;
  timing.request_wait = 300ms;
  auto reply = auth::sign_in(app, store, browser, timing);
  ASSERT_TRUE(reply) << reply.error();
  browser.join();
  auto page = shown();
  ASSERT_EQ(page.size(), 2u);
  switch (GetParam().answer) {
    case Answer::Refused:
      EXPECT_TRUE(page[0].starts_with("HTTP/1.1 400 Bad Request\r\n")) << page[0];
      EXPECT_EQ(auth::load_session(store), "good-token");
      break;
    case Answer::Page:
      EXPECT_EQ(page[0], auth::signed_in_response());
      EXPECT_EQ(auth::load_session(store), "good-token");
      break;
    case Answer::Taken:
      EXPECT_EQ(page[0], auth::signed_in_response());
      // The edge request ended the wait, so the real callback that follows finds no listener and
      // its kept answer is empty.
      EXPECT_EQ(auth::load_session(store), "edge-token");
      EXPECT_EQ(page[1], "");  // the listener was already closed
      break;
  }
  EXPECT_EQ(auth_events().size(), 1u);
}

// A request line of `length` bytes (line feed not counted) carrying `token`.
std::string line_of(size_t length, const std::string& token) {
  // Pads with 'p' so the line is exactly length bytes. For length 4095 and "edge-token": the
  // prefix is 14 + 10 + 5 = 29 bytes, the version 9 bytes, so 4057 'p's are added. length must be
  // at least prefix plus 9, or the unsigned subtraction wraps.
  std::string line = "GET /cb?token=" + token + "&pad=";
  const std::string version = " HTTP/1.1";
  line.append(length - line.size() - version.size(), 'p');
  return line + version;
}

// Together these cases fix the limit: a request line whose line feed is byte 4096 or earlier is
// read, while byte 4097, or 4096 bytes without any line feed (14 + 4082), gets a 400.
INSTANTIATE_TEST_SUITE_P(
    Lines, SignInOddRequest,
    ::testing::Values(
        OddRequest{"no_line_feed_in_4096_bytes", "GET /cb?token=" + std::string(4096 - 14, 'x'),
                   Answer::Refused},
        OddRequest{"line_longer_than_4096_bytes", line_of(6000, "long") + "\r\n\r\n",
                   Answer::Refused},
        OddRequest{"line_feed_is_byte_4097", line_of(4096, "long") + "\n", Answer::Refused},
        // Cut short by the connection's budget: the token may be cut too.
        OddRequest{"line_never_ends", "GET /cb?token=partial", Answer::Page},
        OddRequest{"line_feed_is_byte_4096", line_of(4095, "edge-token") + "\n", Answer::Taken}),
    [](const auto& info) { return std::string(info.param.name); });

// Clients that hold a connection without finishing a request (a browser's
// spare connections, or someone dripping bytes) never hold up the callback,
// the deadline or each other.
struct Crowd {
  const char* name;
  // Number of connections that open and send nothing.
  int silent;
  // Number of connections that send their bytes slowly.
  int dripping;
};

void PrintTo(const Crowd& c, std::ostream* os) {
  *os << c.name;
}

class SignInCrowd : public SignIn, public ::testing::WithParamInterface<Crowd> {
 protected:
  // Runs the sign-in on a thread of its own; the browser first brings the
  // crowd, then (when `then_callback`) the real callback.
  void start(const auth::SignInTiming& timing, bool then_callback,
             std::function<void()> before_callback = {}) {
    backend->set_signin_token("good-token");
    // Captures by copy because the visit runs on the browser thread after start() has returned and
    // its parameters are gone. A before_callback that captures the test's locals by reference
    // stays valid while the test body runs.
    browser = std::make_unique<TestBrowser>([=, this](const std::string& url) {
      auto location = follow_sign_in_page(url);
      auto port = testenv::port_of(location);
      // The crowd is built on the visit thread because only there is the listener's port known.
      crowd =
          std::make_unique<testenv::Loiterers>(port, GetParam().silent, GetParam().dripping, 50ms);
      crowd_ready.set_value();
      if (before_callback) before_callback();
      if (then_callback) keep(testenv::raw_http(port, callback_request(target_of(location))));
    });
    // sign_in runs on its own thread so the test can bound its wait with wait_for.
    reply = std::async(std::launch::async,
                       [=, this] { return auth::sign_in(app, store, *browser, timing); });
    // Waiting here orders the visit thread's write of crowd before any later use of crowd, so
    // answered_within and before_callback never see a null pointer.
    crowd_ready.get_future().wait();
  }
  // Whether the sign-in answered within `wait`; then lets everything end.
  bool answered_within(std::chrono::milliseconds wait) {
    bool answered = reply.wait_for(wait) == std::future_status::ready;
    // The crowd is stopped and the visit thread joined even when the reply came late, so no helper
    // thread is still running when the test ends.
    crowd->stop();
    browser->join();
    return answered;
  }

  std::unique_ptr<TestBrowser> browser;
  std::unique_ptr<testenv::Loiterers> crowd;
  std::promise<void> crowd_ready;
  // Declared last, so it is destroyed first. A std::async future's destructor waits for sign_in,
  // which uses *browser, to end before browser is destroyed.
  std::future<base::Result<desktop::Json>> reply;
};

TEST_P(SignInCrowd, CallbackIsServedAtOnce) {
  auth::SignInTiming timing;
  timing.limit = 60s;
  // With a 60 s request_wait no idle connection is sent off by its own budget in time. The
  // callback must still be served within 10 s.
  timing.request_wait = 60s;
  start(timing, /*then_callback=*/true);
  ASSERT_TRUE(answered_within(10s));
  auto result = reply.get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(auth::load_session(store), "good-token");
  auto page = shown();
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0], auth::signed_in_response());
}

TEST_P(SignInCrowd, DeadlineHolds) {
  auth::SignInTiming timing;
  timing.limit = 500ms;
  // Connections that would be held for 60 s must not stretch the 500 ms overall limit.
  timing.request_wait = 60s;
  auto started = std::chrono::steady_clock::now();
  start(timing, /*then_callback=*/false);
  ASSERT_TRUE(answered_within(10s));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 500ms);
  auto result = reply.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Sign-in timed out. Please try again.");
}

TEST_P(SignInCrowd, EachIsSentOffAfterItsBudget) {
  auth::SignInTiming timing;
  timing.limit = 60s;
  timing.request_wait = 300ms;
  bool sent_off = false;
  // Dripping 20 bytes a second would take minutes to fill a request head.
  start(timing, /*then_callback=*/true, [&] { sent_off = crowd->all_sent_off(3s); });
  ASSERT_TRUE(answered_within(10s));
  EXPECT_TRUE(sent_off);
  auto result = reply.get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(auth::load_session(store), "good-token");
}

INSTANTIATE_TEST_SUITE_P(Clients, SignInCrowd,
                         ::testing::Values(Crowd{"silent", 30, 0}, Crowd{"dripping", 0, 1},
                                           Crowd{"both", 30, 3},
                                           // More than are served at once: the oldest make room.
                                           Crowd{"more_than_are_served", 100, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SignIn, SignOutAlwaysTellsThePages) {
  // Each call without a store error succeeds and sends auth-changed with payload false, including
  // when nothing was stored.
  EXPECT_TRUE(auth::sign_out(app, store));  // nothing stored: still done
  ASSERT_TRUE(auth::save_session(store, "t"));
  EXPECT_TRUE(auth::auth_status(store));
  EXPECT_TRUE(auth::sign_out(app, store));
  EXPECT_FALSE(auth::auth_status(store));
  auto events = auth_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload, false);
  EXPECT_EQ(events[1].payload, false);

  store.fail_with(platform::CredentialStoreError{platform::CredentialFailure::NoStorageAccess,
                                                 "the keyring is locked"});
  // When the store fails, sign_out answers its error text and sends no event. auth_status is
  // expected false while the failure lasts.
  auto failed = auth::sign_out(app, store);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Couldn't access platform secure storage: the keyring is locked");
  EXPECT_EQ(auth_events().size(), 2u);
  EXPECT_FALSE(auth::auth_status(store));
}

TEST(OpenInBrowser, HandsTheWholeTextOver) {
  struct Recorder : platform::UrlOpener {
    std::expected<void, std::string> open(const std::string& url) override {
      seen = url;
      return {};
    }
    std::string seen;
  } recorder;
  // Spaces, quotes, '&' and ';' must reach the opener exactly as given.
  const std::string url = "https://example.test/a b?q=\"x\"&y='z';rm -rf";
  EXPECT_TRUE(auth::open_in_browser(recorder, url));
  EXPECT_EQ(recorder.seen, url);

  FailingOpener failing;
  auto failed = auth::open_in_browser(failing, "https://x.test");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "could not open browser: no handler for it");

  auto system = platform::system_url_opener();
  // The system opener refuses a URL with a javascript: scheme.
  auto refused = auth::open_in_browser(*system, "javascript:alert(1)");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "could not open browser: unsupported URL scheme");
}

}  // namespace
