/*
 * Turns chat messages to and from JSON. Reading accepts either an object with string "role" and
 * "content" or an array of exactly two strings, and reports each failure through base::fail with
 * the JSON reader's reason helpers. Writing builds message objects, message lists and the two
 * request bodies. to_compact_json is the one place these values become text.
 */
#include "ai/chat_message.h"

#include <fmt/format.h>

namespace ai {

namespace {

std::string missing_field(std::string_view name) {
  return fmt::format("missing field `{}`", name);
}

constexpr std::string_view kStructWithTwo = "struct ChatMessage with 2 elements";

}  // namespace

base::Result<ChatMessage> deserialize_chat_message(const desktop::Json& value) {
  using base::fail;
  using base::json::invalid_length;
  using base::json::invalid_type;
  if (value.is_object()) {
    // Keys are visited in ascending order, so `content` is looked at before
    // `role`; the first failure wins, and missing fields are named afterwards.
    const desktop::Json* content = nullptr;
    const desktop::Json* role = nullptr;
    // Keys other than the two fields are passed over, so {"role":"user","content":"hi","x":1}
    // still reads.
    for (const auto& [key, field] : value.items()) {
      if (key == "content") {
        if (!field.is_string()) return fail(invalid_type(field, "a string"));
        content = &field;
      } else if (key == "role") {
        if (!field.is_string()) return fail(invalid_type(field, "a string"));
        role = &field;
      }
    }
    // Role is checked first, so an object lacking both fields reports `role`.
    if (!role) return fail(missing_field("role"));
    if (!content) return fail(missing_field("content"));
    return ChatMessage{role->get<std::string>(), content->get<std::string>()};
  }
  if (value.is_array()) {
    ChatMessage message;
    std::string* slots[] = {&message.role, &message.content};
    size_t index = 0;
    for (const auto& element : value) {
      // The third element fails at once and reports the whole array's size: ["a","b","c"] gives
      // invalid_length(3, …).
      if (index == 2) return fail(invalid_length(value.size(), "fewer elements in array"));
      if (!element.is_string()) return fail(invalid_type(element, "a string"));
      *slots[index++] = element.get<std::string>();
    }
    // ["user"] ends with index 1 and gives invalid_length(1, …); [] gives 0.
    if (index < 2) return fail(invalid_length(index, kStructWithTwo));
    return message;
  }
  // Any other JSON value, such as a string, number or null, lands here.
  return fail(invalid_type(value, "struct ChatMessage"));
}

desktop::Json chat_message_to_value(const ChatMessage& message) {
  return desktop::Json{{"content", message.content}, {"role", message.role}};
}

desktop::Json history_to_values(const std::vector<ChatMessage>& messages) {
  desktop::Json list = desktop::Json::array();
  for (const auto& m : messages) list.push_back(chat_message_to_value(m));
  return list;
}

desktop::Json chat_request(const std::vector<ChatMessage>& messages, const std::string& model) {
  return desktop::Json{{"messages", history_to_values(messages)}, {"model", model}};
}

desktop::Json vision_request(const std::vector<ChatMessage>& messages, const std::string& model,
                             const std::string& prompt, const std::vector<std::string>& images) {
  desktop::Json parts = desktop::Json::array();
  parts.push_back(desktop::Json{{"text", prompt}, {"type", "text"}});
  for (const auto& url : images)
    parts.push_back(
        desktop::Json{{"image_url", desktop::Json{{"url", url}}}, {"type", "image_url"}});
  desktop::Json list = history_to_values(messages);
  // The new user turn goes after the whole history, so it is the last message sent.
  list.push_back(desktop::Json{{"content", std::move(parts)}, {"role", "user"}});
  return desktop::Json{{"messages", std::move(list)}, {"model", model}};
}

desktop::Json serialize_ai_chunk(const AiChunkPayload& payload) {
  return desktop::Json{{"content", payload.content}};
}

std::string to_compact_json(const desktop::Json& value) {
  // Indent -1 writes one line, false leaves non-ASCII unescaped, and replace swaps invalid UTF-8
  // for U+FFFD instead of throwing.
  return value.dump(-1, ' ', false, desktop::Json::error_handler_t::replace);
}

}  // namespace ai
