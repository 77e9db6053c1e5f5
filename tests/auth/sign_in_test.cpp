// Browser sign-in end to end against the fake backend: a test "browser"
// fetches the sign-in page, follows its redirect to the loopback listener, and
// the command stores the token and tells the pages.

#include <gtest/gtest.h>
#include <httplib.h>

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "auth/credentials.h"
#include "auth/sign_in.h"
#include "backend_test_env.h"
#include "desktop/invocation.h"  // fake_app.h uses Responder without including it
#include "desktop/testing/fake_app.h"
#include "platform/credential_store_fake.h"
#include "raw_http.h"

namespace {

using namespace std::chrono_literals;

// Plays the browser: runs its visit on a thread of its own, as the real one
// would, so that the opener returns at once.
class TestBrowser : public platform::UrlOpener {
 public:
  using Visit = std::function<void(const std::string& url)>;
  explicit TestBrowser(Visit visit) : visit_(std::move(visit)) {}
  ~TestBrowser() override { join(); }
  void join() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }
  std::expected<void, std::string> open(const std::string& url) override {
    std::lock_guard lock(mutex_);
    urls_.push_back(url);
    threads_.emplace_back(visit_, url);
    return {};
  }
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
  if (!res || res->status != 302) return {};
  return res->get_header_value("Location");
}

std::string target_of(const std::string& location) {
  return location.substr(location.find('/', location.find("://") + 3));
}

std::string callback_request(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html\r\n\r\n";
}

class SignIn : public testenv::WithFakeBackend {
 protected:
  desktop::testing::FakeApp app;
  platform::FakeCredentialStore store;
  std::mutex mutex;
  std::vector<std::string> answers;  // what the "browser" was shown

  void keep(std::string answer) {
    std::lock_guard lock(mutex);
    answers.push_back(std::move(answer));
  }
  std::vector<std::string> shown() {
    std::lock_guard lock(mutex);
    return answers;
  }
  std::vector<desktop::testing::EmittedEvent> auth_events() {
    std::vector<desktop::testing::EmittedEvent> out;
    for (auto& e : app.events())
      if (e.name == "auth-changed") out.push_back(e);
    return out;
  }
};

TEST_F(SignIn, BrowserRoundTripStoresTheDecodedToken) {
  backend->set_signin_token("a%2Fb+c%C3%A9");
  TestBrowser browser([&](const std::string& url) {
    auto location = follow_sign_in_page(url);
    keep(testenv::raw_http(testenv::port_of(location), callback_request(target_of(location))));
  });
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
  EXPECT_TRUE(urls[0].starts_with(backend->base_url() + "/signin?redirect=http://127.0.0.1:"));
  EXPECT_TRUE(urls[0].ends_with("/cb"));
  browser.join();
  auto page = shown();
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0], auth::signed_in_response());
}

TEST_F(SignIn, AnswerPageIsFixed) {
  EXPECT_EQ(auth::kSignedInPage.size(), 275u);
  EXPECT_EQ(auth::signed_in_response(),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
            "275\r\nConnection: close\r\n\r\n" +
                auth::kSignedInPage);
}

// Requests the browser sends before the real callback; each gets the page and
// the wait goes on, until the last request (the good one) ends it.
struct Detour {
  const char* name;
  std::vector<std::string> targets_before;  // "{cb}" is replaced by the callback's target
};

class SignInDetours : public SignIn, public ::testing::WithParamInterface<Detour> {};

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
  ASSERT_EQ(page.size(), GetParam().targets_before.size() + 1);
  for (const auto& p : page) EXPECT_EQ(p, auth::signed_in_response());
  EXPECT_EQ(auth_events().size(), 1u);
}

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
  auth::SignInTiming timing;
  timing.limit = 30s;
  auto reply = auth::sign_in(app, store, browser, timing);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(auth::load_session(store), "slow-token");
}

TEST_F(SignIn, SilentConnectionCountsAsEmptyAfterTheReadWait) {
  backend->set_signin_token("after-silence");
  TestBrowser browser([&](const std::string& url) {
    auto location = follow_sign_in_page(url);
    auto port = testenv::port_of(location);
    keep(testenv::raw_http(port, "", 700ms));  // connects, says nothing, waits
    keep(testenv::raw_http(port, callback_request(target_of(location))));
  });
  auth::SignInTiming timing;
  timing.read_wait = 200ms;
  auto reply = auth::sign_in(app, store, browser, timing);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(auth::load_session(store), "after-silence");
}

TEST_F(SignIn, TimesOutWithoutCallback) {
  ASSERT_TRUE(auth::save_session(store, "before"));
  TestBrowser browser([](const std::string&) {});
  auth::SignInTiming timing;
  timing.limit = 300ms;
  timing.poll = 20ms;
  auto started = std::chrono::steady_clock::now();
  auto reply = auth::sign_in(app, store, browser, timing);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Sign-in timed out. Please try again.");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  EXPECT_EQ(auth::load_session(store), "before");
  EXPECT_TRUE(auth_events().empty());
}

TEST_F(SignIn, ListenerIsClosedAfterTheWait) {
  std::string location;
  TestBrowser browser([&](const std::string& url) {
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
  auto reply = auth::sign_in(app, store, opener);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "could not open browser: no handler for it");
  EXPECT_TRUE(auth_events().empty());
}

TEST_F(SignIn, BaseUrlOfAnotherSchemeNeverReachesTheSystem) {
  testenv::ScopedEnv other("LUMVO_BACKEND_URL", "file:///etc");
  auto opener = platform::system_url_opener();
  auto reply = auth::sign_in(app, store, *opener);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "could not open browser: unsupported URL scheme");
}

TEST_F(SignIn, TokenThatCannotBeStored) {
  ASSERT_TRUE(auth::save_session(store, "kept"));
  backend->set_signin_token(std::string(1300, 'x'));
  TestBrowser browser([&](const std::string& url) {
    auto location = follow_sign_in_page(url);
    keep(testenv::raw_http(testenv::port_of(location), callback_request(target_of(location))));
  });
  auto reply = auth::sign_in(app, store, browser);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(),
            "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
  EXPECT_EQ(auth::load_session(store), "kept");
  EXPECT_TRUE(auth_events().empty());
}

TEST_F(SignIn, SignOutAlwaysTellsThePages) {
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
  const std::string url = "https://example.test/a b?q=\"x\"&y='z';rm -rf";
  EXPECT_TRUE(auth::open_in_browser(recorder, url));
  EXPECT_EQ(recorder.seen, url);

  FailingOpener failing;
  auto failed = auth::open_in_browser(failing, "https://x.test");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "could not open browser: no handler for it");

  auto system = platform::system_url_opener();
  auto refused = auth::open_in_browser(*system, "javascript:alert(1)");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "could not open browser: unsupported URL scheme");
}

}  // namespace
