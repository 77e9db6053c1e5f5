/*
 * Checks deserialize_deepgram_session, which reads key, model and expires_in either from a JSON
 * object or from a three-element array in that order. In an object, the three members may come in
 * any order among other members. The parameterised suite lists answers it must refuse: a member
 * missing, mistyped or repeated, a negative or fractional expiry, an array of the wrong length or
 * order, a bare string, empty or non-JSON input, and truncated input.
 */
#include "listening/speech_key.h"

#include <gtest/gtest.h>

namespace listening {
namespace {

TEST(SpeechKey, ReadsObjectInAnyOrderAndIgnoresOtherMembers) {
  auto s = deserialize_deepgram_session(
      R"({"model":"nova-2","extra":{"a":[1]},"expires_in":60,"key":"k\u00e9y"})");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->key, "k\xc3\xa9y");
  EXPECT_EQ(s->model, "nova-2");
  EXPECT_EQ(s->expires_in, 60u);
}

// Only the three read members must be unique; repeats elsewhere, including inside nested objects,
// are accepted.
TEST(SpeechKey, OtherMembersMayRepeat) {
  auto s = deserialize_deepgram_session(
      R"({"region":"eu","key":"k","model":"nova-2","region":"us","expires_in":60,"x":{"y":1,"y":2}})");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->key, "k");
  EXPECT_EQ(s->model, "nova-2");
}

TEST(SpeechKey, ReadsArrayOfTheThreeValues) {
  auto s = deserialize_deepgram_session(R"(["key-1","nova-3",18446744073709551615])");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->key, "key-1");
  EXPECT_EQ(s->model, "nova-3");
  // The largest uint64 value is still accepted.
  EXPECT_EQ(s->expires_in, 18446744073709551615ull);
}

class UnreadableSpeechKey : public ::testing::TestWithParam<const char*> {};

TEST_P(UnreadableSpeechKey, IsRefused) {
  EXPECT_FALSE(deserialize_deepgram_session(GetParam())) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(
    Answers, UnreadableSpeechKey,
    ::testing::Values(R"({"key":"k","model":"m","expires_in":-1})",
                      R"({"key":"k","model":"m","expires_in":60.5})",
                      R"({"key":"k","model":"m","expires_in":"60"})",
                      R"({"key":"k","expires_in":60})", R"({"model":"m","expires_in":60})",
                      R"({"key":"k","model":"m"})", R"({"key":1,"model":"m","expires_in":60})",
                      R"({"key":"k","model":null,"expires_in":60})",
                      R"({"key":"k","key":"k2","model":"m","expires_in":60})",
                      R"({"key":"k","model":"m","expires_in":60,"model":"m"})",
                      R"({"key":"k","model":"m","expires_in":60,"expires_in":60})", R"(["k","m"])",
                      R"(["k","m",60,1])", R"(["k",60,"m"])", R"("k")", "", "not json",
                      R"({"key":"k","model":"m","expires_in":60)"));

}  // namespace
}  // namespace listening
