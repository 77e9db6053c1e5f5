#pragma once
// One chat message as the page sends it and the backend receives it, the two
// chat request bodies and the "ai-chunk" payload.

#include <string>
#include <vector>

#include "base/json_decode.h"
#include "desktop/types.h"

namespace ai {

struct ChatMessage {
  std::string role;
  std::string content;
  bool operator==(const ChatMessage&) const = default;
};

// Reads the object form {"role", "content"} (other keys ignored) or the
// array form [role, content], with the JSON reader's reason texts.
base::Result<ChatMessage> deserialize_chat_message(const desktop::Json& value);

// {"content": …, "role": …}
desktop::Json chat_message_to_value(const ChatMessage& message);
desktop::Json history_to_values(const std::vector<ChatMessage>& messages);

// {"messages": […], "model": …}
desktop::Json chat_request(const std::vector<ChatMessage>& messages, const std::string& model);
// The same, with one user message of a text part and one image part per image appended.
desktop::Json vision_request(const std::vector<ChatMessage>& messages, const std::string& model,
                             const std::string& prompt, const std::vector<std::string>& images);

// The payload of "ai-chunk": {"content": piece}.
struct AiChunkPayload {
  std::string content;
};
desktop::Json serialize_ai_chunk(const AiChunkPayload& payload);

// Compact UTF-8 JSON, keys in ascending byte order, non-ASCII written as itself.
std::string to_compact_json(const desktop::Json& value);

}  // namespace ai

namespace base::json {
template <>
struct Decoder<ai::ChatMessage> {
  static base::Result<ai::ChatMessage> decode(const Json& value) {
    return ai::deserialize_chat_message(value);
  }
};
}  // namespace base::json
