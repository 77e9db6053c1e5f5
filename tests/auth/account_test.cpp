// The account lookup against the fake backend over real HTTP.

#include <gtest/gtest.h>

#include "auth/account.h"
#include "auth/credentials.h"
#include "auth/sign_in.h"
#include "backend_test_env.h"
#include "platform/credential_store_fake.h"

namespace {

// Each test starts signed in: after the base fixture has started the fake backend and pointed the
// backend URL variable at it, SetUp saves "token-1" in a fresh in-memory store.
class Account : public testenv::WithFakeBackend {
 protected:
  void SetUp() override {
    WithFakeBackend::SetUp();
    ASSERT_TRUE(auth::save_session(store, "token-1"));
  }
  platform::FakeCredentialStore store;
};

TEST_F(Account, WithoutTokenAsksNobody) {
  ASSERT_TRUE(auth::clear_session(store));
  auto reply = auth::account_me(store);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "not_signed_in");
  // With no session the lookup fails before any network use, so the backend has recorded no
  // request at all.
  EXPECT_TRUE(backend->requests().empty());
}

// Keys come back sorted by byte order at every depth, so "Zeta" comes before "email" because
// upper-case letters sort first, and "nested" becomes {"a":null,"b":1}. Array order such as [3,1]
// is kept.
TEST_F(Account, SendsTheBearerTokenAndPassesTheValueOnSorted) {
  backend->set_me(
      200,
      R"({"plan": "pro", "email": "a@b.test", "Zeta": [3, 1], "nested": {"b": 1, "a": null}})");
  auto reply = auth::account_me(store);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(auth::compact_json(*reply),
            R"({"Zeta":[3,1],"email":"a@b.test","nested":{"a":null,"b":1},"plan":"pro"})");
  // Exactly one GET is expected, carrying the saved token as a bearer credential and no body.
  auto requests = backend->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].authorization, "Bearer token-1");
  EXPECT_TRUE(requests[0].body.empty());
}

// The page merges the reply's members into its account record: anything but
// an object would show the overlay as signed in with nobody's account.
TEST_F(Account, AReplyThatIsNotAnObjectIsUndecodable) {
  // Only the top-level type matters, so an array whose element is an object is still refused. Each
  // case pairs a body with the detail that must follow "error decoding response body: ".
  const std::pair<const char*, const char*> cases[] = {
      {"[1, {\"email\": \"a@b.test\"}]", "invalid type: sequence, expected a map"},
      {"[]", "invalid type: sequence, expected a map"},
      {" 123 ", "invalid type: integer `123`, expected a map"},
      {"-1.5", "invalid type: floating point `-1.5`, expected a map"},
      {"\"hello\"", "invalid type: string \"hello\", expected a map"},
      {"true", "invalid type: boolean `true`, expected a map"},
      {"null", "invalid type: unit value, expected a map"},
  };
  for (const auto& [body, why] : cases) {
    backend->set_me(200, body);
    auto reply = auth::account_me(store);
    ASSERT_FALSE(reply) << body;
    EXPECT_EQ(reply.error(), std::string("error decoding response body: ") + why);
    // A body that decodes to the wrong type discards the reply but keeps the session.
    EXPECT_TRUE(auth::auth_status(store)) << "the session stays";
  }
  // The empty object is the smallest accepted reply and passes through unchanged.
  backend->set_me(200, "{}");
  auto empty = auth::account_me(store);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(auth::compact_json(*empty), "{}");
}

TEST_F(Account, FailureTexts) {
  struct Case {
    int status;
    const char* body;
    const char* text;
  };
  // A 200 whose body is not valid JSON gives the bare decode text with no detail. Any other status
  // gives "account lookup failed: " plus the status line, whatever the body; a code without a
  // phrase, such as 599, reads "<unknown status code>".
  const Case cases[] = {
      {200, "", "error decoding response body"},
      {200, "{\"email\":", "error decoding response body"},
      {200, "<html>", "error decoding response body"},
      {404, "nothing here", "account lookup failed: 404 Not Found"},
      {500, "{}", "account lookup failed: 500 Internal Server Error"},
      {599, "", "account lookup failed: 599 <unknown status code>"},
      {418, "", "account lookup failed: 418 I'm a teapot"},
  };
  for (const auto& c : cases) {
    backend->set_me(c.status, c.body);
    auto reply = auth::account_me(store);
    ASSERT_FALSE(reply) << c.status;
    EXPECT_EQ(reply.error(), c.text);
    EXPECT_TRUE(auth::auth_status(store)) << "only 401 ends the session";
  }
}

// A value nested past the reader's limit is refused rather than handed on:
// writing it out for the page recurses once per level.
TEST_F(Account, DeeplyNestedBodyIsUndecodable) {
  // nested(d) builds d objects, each holding a one-element array, so its depth is 2d: nested(64)
  // is 128 levels. It is written without spaces, so compact_json must reproduce it byte for byte.
  auto nested = [](size_t depth) {
    std::string s;
    for (size_t i = 0; i < depth; ++i) s += R"({"a":[)";
    s += "1";
    for (size_t i = 0; i < depth; ++i) s += "]}";
    return s;
  };
  // Brackets inside texts do not count, whatever the escapes before them.
  const std::string in_text = R"({"email":"\\\"[{)" + std::string(300, '[') + R"("})";
  for (const auto& body : {nested(64), in_text}) {
    backend->set_me(200, body);
    auto reply = auth::account_me(store);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(auth::compact_json(*reply), body);
  }
  // Wrapping nested(64) in one more object gives 129 levels, one past the 128 accepted above.
  // nested(150'000), 300 000 levels, must also be refused. Both give the bare decode text.
  for (const auto& body : {"{\"a\":" + nested(64) + "}", nested(150'000)}) {
    backend->set_me(200, body);
    auto reply = auth::account_me(store);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "error decoding response body");
  }
}

// The backend accepts only "another", so "token-1" is rejected. The lookup then reports
// not_signed_in and removes the stored token, leaving auth_status false.
TEST_F(Account, ExpiredTokenIsRemoved) {
  backend->set_valid_token("another");
  auto reply = auth::account_me(store);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "not_signed_in");
  EXPECT_FALSE(auth::auth_status(store));
  EXPECT_EQ(auth::load_session(store), std::nullopt);
}

// A store that swaps the token while the lookup is out, as a sign-in that
// finishes meanwhile would.
class SwappingStore : public platform::FakeCredentialStore {
 public:
  // The first read returns the stored token and then overwrites it with "token-new". The request
  // therefore carries the old token while the store already holds the new one, and every later
  // read sees only the new one.
  std::expected<std::string, platform::CredentialStoreError> read(const std::string& t) override {
    auto value = FakeCredentialStore::read(t);
    if (++reads == 1) (void)FakeCredentialStore::write(t, "token-new");
    return value;
  }
  // Counts reads so that only the first one swaps the token.
  int reads = 0;
};

// The backend accepts only the new token, so the request sent with "token-old" is rejected. The
// stored "token-new" must survive because it differs from the token that failed.
TEST_F(Account, ExpiredTokenKeepsANewerSignIn) {
  SwappingStore swapping;
  ASSERT_TRUE(auth::save_session(swapping, "token-old"));
  backend->set_valid_token("token-new");
  auto reply = auth::account_me(swapping);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "not_signed_in");
  EXPECT_EQ(backend->requests().back().authorization, "Bearer token-old");
  EXPECT_EQ(auth::load_session(swapping), "token-new");
}

TEST_F(Account, BackendNotReachable) {
  // The URL is taken before the backend is destroyed. Nothing answers there afterwards, and the
  // error names the base URL with "/me" appended.
  auto url = backend->base_url();
  backend.reset();
  auto reply = auth::account_me(store);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "error sending request for url (" + url + "/me)");
}

TEST_F(Account, EndlessRedirects) {
  // Points the base URL at the fake's "/loop" path. The lookup gives up with a redirect error
  // naming the first URL, and that transport failure leaves the session in place.
  testenv::ScopedEnv env("LUMVO_BACKEND_URL", backend->base_url() + "/loop");
  auto reply = auth::account_me(store);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(),
            "error following redirect for url (" + backend->base_url() + "/loop/me)");
  EXPECT_TRUE(auth::auth_status(store));
}

TEST_F(Account, BaseUrlThatIsNotAUrl) {
  // The base URL and "/me" are joined as plain text, so the error quotes "not a url/me".
  testenv::ScopedEnv env("LUMVO_BACKEND_URL", "not a url");
  auto reply = auth::account_me(store);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "error sending request for url (not a url/me)");
}

}  // namespace
