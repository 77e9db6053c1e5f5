/*
 * Tests make_listen_request, which turns a base URL, a model and a key into the TLS flag, host,
 * port, target and authorization header of a listening websocket. They also test
 * speech_service_base, which reads the URL override variable. Bad keys, models and URLs must each
 * fail before any connection is made.
 */
#include "listening/listen_request.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace listening {
namespace {

// The full target expected for the model nova-2; it is the same whatever the base URL.
constexpr const char* kQuery =
    "/v1/listen?model=nova-2&encoding=linear16&sample_rate=16000&channels=1"
    "&interim_results=true&endpointing=300&utterance_end_ms=1500&punctuate=true&smart_format=true";

TEST(ListenRequest, RealServiceOverTls) {
  // The default base gives TLS on port 443, and the key goes in the authorization header as "Token
  // KEY".
  auto r = make_listen_request(kSpeechServiceUrl, "nova-2", "secret");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->tls);
  EXPECT_EQ(r->host, "api.deepgram.com");
  EXPECT_EQ(r->port, "443");
  EXPECT_EQ(r->target, kQuery);
  EXPECT_EQ(r->authorization, "Token secret");
}

TEST(ListenRequest, TestOverrideWithPort) {
  auto r = make_listen_request("ws://127.0.0.1:4567", "nova-2", "k");
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->tls);
  EXPECT_EQ(r->host, "127.0.0.1");
  EXPECT_EQ(r->port, "4567");
  EXPECT_EQ(r->target, kQuery);
}

// A trailing slash is dropped from the override, and an empty value falls back to the default just
// as an unset one does.
TEST(ListenRequest, OverrideVariableIsReadAndEmptyMeansUnset) {
  setenv(kSpeechUrlVariable, "ws://127.0.0.1:9/", 1);
  EXPECT_EQ(speech_service_base(), "ws://127.0.0.1:9");
  setenv(kSpeechUrlVariable, "", 1);
  EXPECT_EQ(speech_service_base(), kSpeechServiceUrl);
  unsetenv(kSpeechUrlVariable);
  EXPECT_EQ(speech_service_base(), kSpeechServiceUrl);
}

struct BadKey {
  std::string key;
  bool accepted;
};

class KeyAsHeader : public ::testing::TestWithParam<BadKey> {};

TEST_P(KeyAsHeader, ControlBytesAreRefused) {
  auto r = make_listen_request("ws://127.0.0.1:1", "nova-2", GetParam().key);
  EXPECT_EQ(r.has_value(), GetParam().accepted);
  if (!GetParam().accepted) {
    EXPECT_EQ(r.error(), "invalid Deepgram key");
  }
}

// Line feed, carriage return, NUL, DEL and backspace are refused, while tab, bytes 0x80 and above,
// and the empty key are accepted. The NUL case is built with an explicit length of 5 so that the
// string keeps the bytes after the NUL.
INSTANTIATE_TEST_SUITE_P(Keys, KeyAsHeader,
                         ::testing::Values(BadKey{"line\nfeed", false}, BadKey{"cr\r", false},
                                           BadKey{std::string("nul\0x", 5), false},
                                           BadKey{"del\x7f", false}, BadKey{"\x08", false},
                                           BadKey{"tab\tok", true}, BadKey{"high\x80\xff", true},
                                           BadKey{"", true}));

class BadModelOrUrl : public ::testing::TestWithParam<std::pair<std::string, std::string>> {};

TEST_P(BadModelOrUrl, FailsBeforeConnecting) {
  auto [base, model] = GetParam();
  auto r = make_listen_request(base, model, "k");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("URL error: ")) << r.error();
}

// A space, an ampersand or a hash in the model, an http scheme, an empty host, port 99999 and a
// port that is not a number all give URL errors.
INSTANTIATE_TEST_SUITE_P(
    Requests, BadModelOrUrl,
    ::testing::Values(std::pair<std::string, std::string>{"wss://api.deepgram.com", "nova 2"},
                      std::pair<std::string, std::string>{"wss://api.deepgram.com", "m&keywords=x"},
                      std::pair<std::string, std::string>{"wss://api.deepgram.com", "m#frag"},
                      std::pair<std::string, std::string>{"http://127.0.0.1:1", "nova-2"},
                      std::pair<std::string, std::string>{"ws://:80", "nova-2"},
                      std::pair<std::string, std::string>{"ws://127.0.0.1:99999", "nova-2"},
                      std::pair<std::string, std::string>{"ws://127.0.0.1:x", "nova-2"}));

}  // namespace
}  // namespace listening
