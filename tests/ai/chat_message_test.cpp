// Reading chat messages from the page's arguments, and the bodies and payloads
// written from them.

#include <gtest/gtest.h>

#include "ai/chat_message.h"
#include "desktop/args.h"

namespace {

using desktop::Json;

// A set message means the read must succeed and equal it. nullopt means the read must fail with
// exactly the error text; error is "" in passing cases and is not checked there.
struct ReadCase {
  const char* name;
  const char* json;
  std::optional<ai::ChatMessage> message;
  const char* error;
};

class ReadChatMessage : public ::testing::TestWithParam<ReadCase> {};

// Parses the case's JSON and reads it. On success it compares the message; on failure it compares
// the exact reader text.
TEST_P(ReadChatMessage, AcceptsBothFormsWithTheReaderTexts) {
  const auto& c = GetParam();
  auto read = ai::deserialize_chat_message(Json::parse(c.json));
  if (c.message) {
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, *c.message);
  } else {
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), c.error);
  }
}

// Both forms are accepted: an object whose extra keys are ignored, and a two-element array of role
// then content. Roles are not checked, so empty texts pass. In both_wrong_content_first the
// expected text names content's value, so content is reported before role. In
// content_number_before_missing_role the type error is reported ahead of the missing role. In
// three_third_number the length is reported before the third element's type. Values that are not
// an object or an array fail against "struct ChatMessage".
INSTANTIATE_TEST_SUITE_P(
    Values, ReadChatMessage,
    ::testing::Values(
        ReadCase{"object", R"({"role":"user","content":"hi"})", ai::ChatMessage{"user", "hi"}, ""},
        ReadCase{"extra_key_ignored", R"({"role":"user","content":"hi","id":[1,{"x":null}]})",
                 ai::ChatMessage{"user", "hi"}, ""},
        ReadCase{"any_role_passes", R"({"role":"","content":""})", ai::ChatMessage{"", ""}, ""},
        ReadCase{"array", R"(["assistant","yes"])", ai::ChatMessage{"assistant", "yes"}, ""},
        ReadCase{"content_number_before_missing_role", R"({"content":5})", std::nullopt,
                 "invalid type: integer `5`, expected a string"},
        ReadCase{"empty_object", "{}", std::nullopt, "missing field `role`"},
        ReadCase{"only_role", R"({"role":"user"})", std::nullopt, "missing field `content`"},
        ReadCase{"only_content", R"({"content":"x"})", std::nullopt, "missing field `role`"},
        ReadCase{"role_not_text", R"({"role":true,"content":"x"})", std::nullopt,
                 "invalid type: boolean `true`, expected a string"},
        ReadCase{"content_null", R"({"role":"user","content":null})", std::nullopt,
                 "invalid type: unit value, expected a string"},
        ReadCase{"content_map", R"({"role":"user","content":{}})", std::nullopt,
                 "invalid type: map, expected a string"},
        ReadCase{"content_sequence", R"({"role":"user","content":[]})", std::nullopt,
                 "invalid type: sequence, expected a string"},
        ReadCase{"content_float", R"({"role":"user","content":1.5})", std::nullopt,
                 "invalid type: floating point `1.5`, expected a string"},
        ReadCase{"content_negative", R"({"role":"user","content":-7})", std::nullopt,
                 "invalid type: integer `-7`, expected a string"},
        ReadCase{"both_wrong_content_first", R"({"role":1,"content":2})", std::nullopt,
                 "invalid type: integer `2`, expected a string"},
        ReadCase{"empty_array", "[]", std::nullopt,
                 "invalid length 0, expected struct ChatMessage with 2 elements"},
        ReadCase{"one_text", R"(["user"])", std::nullopt,
                 "invalid length 1, expected struct ChatMessage with 2 elements"},
        ReadCase{"one_number", "[5]", std::nullopt, "invalid type: integer `5`, expected a string"},
        ReadCase{"second_not_text", R"(["user",false])", std::nullopt,
                 "invalid type: boolean `false`, expected a string"},
        ReadCase{"three_texts", R"(["a","b","c"])", std::nullopt,
                 "invalid length 3, expected fewer elements in array"},
        ReadCase{"three_third_number", R"(["a","b",3])", std::nullopt,
                 "invalid length 3, expected fewer elements in array"},
        ReadCase{"text", R"("hello")", std::nullopt,
                 "invalid type: string \"hello\", expected struct ChatMessage"},
        ReadCase{"number", "5", std::nullopt,
                 "invalid type: integer `5`, expected struct ChatMessage"},
        ReadCase{"boolean", "true", std::nullopt,
                 "invalid type: boolean `true`, expected struct ChatMessage"},
        ReadCase{"null", "null", std::nullopt,
                 "invalid type: unit value, expected struct ChatMessage"}),
    [](const auto& info) { return std::string(info.param.name); });

// take_arg puts the argument and command names in front of the reader's text. One bad element
// fails the whole vector even after a good one, and an object where a list is due fails as
// "expected a sequence". Both forms may be mixed in one list.
TEST(ChatMessageArgument, DispatcherWrapsTheReaderText) {
  desktop::Invocation call;
  call.name = "ask_ai";
  call.args =
      Json::parse(R"({"messages":[{"role":"user","content":"a"},{"content":5}],"model":"m"})");
  auto messages = desktop::take_arg<std::vector<ai::ChatMessage>>(call, "messages");
  ASSERT_FALSE(messages);
  EXPECT_EQ(messages.error(),
            "argument `messages` of command `ask_ai` is invalid: invalid type: integer `5`, "
            "expected a string");

  call.args = Json::parse(R"({"messages":{"role":"user"}})");
  messages = desktop::take_arg<std::vector<ai::ChatMessage>>(call, "messages");
  ASSERT_FALSE(messages);
  EXPECT_EQ(messages.error(),
            "argument `messages` of command `ask_ai` is invalid: invalid type: map, expected a "
            "sequence");

  call.args = Json::parse(R"({"messages":[["system","be brief"],{"role":"user","content":"q"}]})");
  messages = desktop::take_arg<std::vector<ai::ChatMessage>>(call, "messages");
  ASSERT_TRUE(messages) << messages.error();
  EXPECT_EQ(*messages, (std::vector<ai::ChatMessage>{{"system", "be brief"}, {"user", "q"}}));
}

// Keys come out in sorted order, content before role and messages before model. The é stays raw
// UTF-8 while quotes and line feeds are escaped. No messages and an empty model still give both
// keys.
TEST(RequestBodies, TextBodyIsSortedCompactUtf8) {
  auto body = ai::chat_request({{"system", "Sé \"brief\"\n"}, {"user", "q"}}, "openai/gpt-4o-mini");
  EXPECT_EQ(
      ai::to_compact_json(body),
      R"({"messages":[{"content":"Sé \"brief\"\n","role":"system"},{"content":"q","role":"user"}],"model":"openai/gpt-4o-mini"})");
  EXPECT_EQ(ai::to_compact_json(ai::chat_request({}, "")), R"({"messages":[],"model":""})");
}

// The earlier messages stay first. The appended user message has a content array holding the text
// part, then one image_url part per URL in the given order. With no URLs it still holds the text
// part, even when the text is empty.
TEST(RequestBodies, VisionBodyAppendsOneUserMessage) {
  auto body = ai::vision_request({{"user", "before"}}, "m", "What is shown?",
                                 {"data:image/png;base64,AAA=", "data:image/png;base64,BBB="});
  EXPECT_EQ(
      ai::to_compact_json(body),
      R"({"messages":[{"content":"before","role":"user"},{"content":[{"text":"What is shown?","type":"text"},{"image_url":{"url":"data:image/png;base64,AAA="},"type":"image_url"},{"image_url":{"url":"data:image/png;base64,BBB="},"type":"image_url"}],"role":"user"}],"model":"m"})");
  EXPECT_EQ(ai::to_compact_json(ai::vision_request({}, "m", "", {})),
            R"({"messages":[{"content":[{"text":"","type":"text"}],"role":"user"}],"model":"m"})");
}

TEST(AiChunk, PayloadEscapesAsJsonRequires) {
  EXPECT_EQ(ai::to_compact_json(ai::serialize_ai_chunk({"say \"hi\"\nnow\t\\ é\x01"})),
            "{\"content\":\"say \\\"hi\\\"\\nnow\\t\\\\ é\\u0001\"}");
}

}  // namespace
