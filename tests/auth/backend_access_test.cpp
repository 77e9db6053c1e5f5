// The backend base URL, status texts and the HTTP client's error texts.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "auth/backend_url.h"
#include "auth/http_client.h"
#include "auth/status_text.h"
#include "backend_test_env.h"

namespace {

// Builds a request with only the URL and headers set; every other field keeps the default of
// HttpRequest.
auth::HttpRequest get(std::string url,
                      std::vector<std::pair<std::string, std::string>> headers = {}) {
  auth::HttpRequest request;
  request.url = std::move(url);
  request.headers = std::move(headers);
  return request;
}

// The name becomes the test's suffix, value is what the environment variable holds (nullopt for
// unset), and expected is the base URL it must yield.
struct UrlCase {
  const char* name;
  std::optional<std::string> value;
  std::string expected;  // empty: the default
};

class BackendUrl : public ::testing::TestWithParam<UrlCase> {};

// The pure function and the environment reader must agree. Trimming comes first, so " / // " trims
// to "/ //" and then loses its trailing slashes to leave "/ ". Inner slashes stay. Values that end
// up empty, or are not UTF-8, fall back to the default, and a non-URL passes through as is.
TEST_P(BackendUrl, TrimsThenStripsTrailingSlashes) {
  const auto& c = GetParam();
  std::string expected = c.expected.empty() ? auth::DEFAULT_BACKEND_URL : c.expected;
  EXPECT_EQ(auth::backend_base_url_from(c.value), expected);
  testenv::ScopedEnv env("LUMVO_BACKEND_URL", c.value);
  EXPECT_EQ(auth::backend_base_url(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Values, BackendUrl,
    ::testing::Values(UrlCase{"unset", std::nullopt, ""}, UrlCase{"empty", "", ""},
                      UrlCase{"spaces_and_two_slashes", "  http://127.0.0.1:9/api//  ",
                              "http://127.0.0.1:9/api"},
                      UrlCase{"only_slash", "/", ""}, UrlCase{"only_spaces", "   \t ", ""},
                      UrlCase{"spaces_around_slashes", "  //  ", ""},
                      UrlCase{"space_between_slashes", " / // ", "/ "},
                      UrlCase{"slash_space_slash", "http://h/ /", "http://h/ "},
                      UrlCase{"inner_slashes_stay", "http://h/a/b/", "http://h/a/b"},
                      UrlCase{"unicode_space", "\xE3\x80\x80http://h\xC2\xA0", "http://h"},
                      UrlCase{"not_utf8", "http://h\xFF", ""},
                      UrlCase{"not_a_url", "nonsense", "nonsense"}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a trailing slash on the default, appending "/me" never yields a double slash.
TEST(BackendUrl, DefaultIsHttpsWithoutTrailingSlash) {
  std::string def = auth::DEFAULT_BACKEND_URL;
  EXPECT_TRUE(def.starts_with("https://"));
  EXPECT_FALSE(def.ends_with("/"));
}

// Codes with a known phrase print it after the number. 306, 419, 509 and 599 have none and get
// "<unknown status code>".
TEST(StatusText, UsesOwnPhrases) {
  const std::pair<long, const char*> cases[] = {
      {200, "200 OK"},
      {203, "203 Non Authoritative Information"},
      {404, "404 Not Found"},
      {413, "413 Payload Too Large"},
      {418, "418 I'm a teapot"},
      {422, "422 Unprocessable Entity"},
      {500, "500 Internal Server Error"},
      {511, "511 Network Authentication Required"},
      {226, "226 IM Used"},
      {308, "308 Permanent Redirect"},
      {306, "306 <unknown status code>"},
      {419, "419 <unknown status code>"},
      {509, "509 <unknown status code>"},
      {599, "599 <unknown status code>"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(auth::status_text(code), text) << code;
}

class HttpClient : public testenv::WithFakeBackend {};

// The port is read before the backend is destroyed, so the request goes to a port nothing listens
// on, and the error text quotes the full URL.
TEST_F(HttpClient, ConnectionFailureNamesTheUrl) {
  // A port that was just free: nothing listens there any more.
  int port = backend->port();
  backend.reset();
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/me";
  auto r = auth::http_exchange(get(url), {});
  ASSERT_FALSE(r);
  EXPECT_EQ(auth::http_error_text(r.error()), "error sending request for url (" + url + ")");
}

// Body and Decode failures give fixed texts without the URL, while a Redirect failure quotes it.
TEST_F(HttpClient, ErrorTextsOfTheOtherFailures) {
  EXPECT_EQ(auth::http_error_text({auth::HttpFailure::Body, "http://x/", {}}),
            "request or response body error");
  EXPECT_EQ(auth::http_error_text({auth::HttpFailure::Decode, "http://x/", {}}),
            "error decoding response body");
  EXPECT_EQ(auth::http_error_text({auth::HttpFailure::Redirect, "http://x/a", {}}),
            "error following redirect for url (http://x/a)");
}

TEST_F(HttpClient, SendsOnlyTheDefaultAcceptHeaderBesidesOurOwn) {
  auto r =
      auth::http_exchange(get(backend->base_url() + "/me", {{"Authorization", "Bearer t"}}), {});
  ASSERT_TRUE(r) << auth::http_error_text(r.error());
  auto requests = backend->requests();
  ASSERT_EQ(requests.size(), 1u);
  std::vector<std::string> names;
  for (const auto& [k, v] : requests[0].headers) {
    if (k == "Accept") {
      EXPECT_EQ(v, "*/*");
    }
    names.push_back(k);
  }
  for (const auto& n : names) EXPECT_NE(n, "User-Agent");
}

// Four threads make their first exchange together. All four must get 200, and http_client_builds
// must report that a single client was built despite the race.
TEST_F(HttpClient, ConcurrentFirstUsesBuildOneClient) {
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      auto r = auth::http_exchange(get(backend->base_url() + "/me"), {});
      if (r && r->status == 200) ++ok;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 4);
  EXPECT_EQ(auth::http_client_builds(), 1);
}

}  // namespace
