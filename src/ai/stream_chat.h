#pragma once
// The streaming AI requests: the conversation goes to the backend's "/chat",
// and every piece of the streamed reply reaches the pages at once as an
// "ai-chunk" event. Only the newest request keeps streaming.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "ai/chat_message.h"
#include "desktop/app.h"
#include "net/http_client.h"
#include "platform/credential_store.h"

namespace ai {

// Sets up the HTTP library; call once in main before any thread exists.
inline void init_http() {
  net::init_http();
}

// Counts every request of the run; a request is the newest while this still
// equals its id.
extern std::atomic<uint64_t> AI_REQUEST_SEQ;

// Posts `body` and streams the reply into "ai-chunk" events. Done when the
// reply ended (with or without the end mark) or a newer request took over.
base::Status stream_chat(desktop::App& app, platform::CredentialStore& store,
                         const desktop::Json& body);
// The same on a client of the caller's instead of the shared one.
base::Status stream_chat(desktop::App& app, platform::CredentialStore& store,
                         const desktop::Json& body, net::HttpClient& client);

// Ends every running request at once, as a newer request would; each then
// answers done. For a chat that is cleared while its answer streams.
void stop_ai();

base::Status ask_ai(desktop::App& app, platform::CredentialStore& store,
                    std::vector<ChatMessage> messages, std::string model);

base::Status ask_ai_vision(desktop::App& app, platform::CredentialStore& store,
                           std::vector<ChatMessage> messages, std::string model, std::string prompt,
                           std::vector<std::string> images);

}  // namespace ai
