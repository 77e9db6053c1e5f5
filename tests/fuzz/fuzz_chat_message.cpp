// The chat message reader: any JSON value gives a message or a reason text,
// and an accepted message writes back into a body that reads the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ai/chat_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto value = desktop::Json::parse(reinterpret_cast<const char*>(data),
                                    reinterpret_cast<const char*>(data) + size, nullptr, false);
  if (value.is_discarded()) return 0;
  auto list = base::json::Decoder<std::vector<ai::ChatMessage>>::decode(value);
  auto one = ai::deserialize_chat_message(value);
  if (!one && one.error().empty()) std::abort();
  if (one) {
    auto body = ai::to_compact_json(ai::chat_request({*one}, "m"));
    auto back = desktop::Json::parse(body);
    auto again = ai::deserialize_chat_message(back.at("messages").at(0));
    if (!again || !(*again == *one)) std::abort();
  }
  if (list) (void)ai::to_compact_json(ai::vision_request(*list, "m", "p", {"u"}));
  return 0;
}
