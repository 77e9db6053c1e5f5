// The process's one HTTP client against the fake backend, its error texts and
// the status texts callers show.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "backend_test_env.h"
#include "net/http_client.h"
#include "net/status_text.h"

namespace {

net::HttpRequest get(std::string url,
                     std::vector<std::pair<std::string, std::string>> headers = {}) {
  net::HttpRequest request;
  request.url = std::move(url);
  request.headers = std::move(headers);
  return request;
}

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
  for (const auto& [code, text] : cases) EXPECT_EQ(net::status_text(code), text) << code;
}

class HttpClient : public testenv::WithFakeBackend {};

TEST_F(HttpClient, ConnectionFailureNamesTheUrl) {
  // A port that was just free: nothing listens there any more.
  int port = backend->port();
  backend.reset();
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/me";
  auto r = net::http_exchange(get(url), {});
  ASSERT_FALSE(r);
  EXPECT_EQ(net::http_error_text(r.error()), "error sending request for url (" + url + ")");
}

TEST_F(HttpClient, ErrorTextsOfTheOtherFailures) {
  EXPECT_EQ(net::http_error_text({net::HttpFailure::Body, "http://x/", {}}),
            "request or response body error");
  EXPECT_EQ(net::http_error_text({net::HttpFailure::Decode, "http://x/", {}}),
            "error decoding response body");
  EXPECT_EQ(net::http_error_text({net::HttpFailure::Redirect, "http://x/a", {}}),
            "error following redirect for url (http://x/a)");
}

TEST_F(HttpClient, SendsOnlyTheDefaultAcceptHeaderBesidesOurOwn) {
  auto r =
      net::http_exchange(get(backend->base_url() + "/me", {{"Authorization", "Bearer t"}}), {});
  ASSERT_TRUE(r) << net::http_error_text(r.error());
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

TEST_F(HttpClient, ConcurrentFirstUsesBuildOneClient) {
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] {
      auto r = net::http_exchange(get(backend->base_url() + "/me"), {});
      if (r && r->status == 200) ++ok;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 4);
  EXPECT_EQ(net::http_client_builds(), 1);
}

}  // namespace
