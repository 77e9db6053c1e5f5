#include "ai/stream_chat.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>

#include "ai/stream_lines.h"
#include "auth/backend_url.h"
#include "auth/credentials.h"
#include "base/utf8.h"
#include "net/http_client.h"
#include "net/status_text.h"

namespace ai {

std::atomic<uint64_t> AI_REQUEST_SEQ{0};

namespace {

void log_line(const std::string& line) {
  // One write per line, so lines of concurrent requests never interleave.
  std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

long long elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               since)
      .count();
}

// The banner shows an error body whole up to this size; a longer one (a
// backend in trouble can send megabytes) is cut and not read further.
constexpr size_t kErrorBodyLimit = 64 * 1024;

// Cuts `body` to the limit on a character boundary and marks the cut.
std::string cut_error_body(std::string body, bool longer) {
  if (!longer) return base::utf8_lossy(body);
  size_t end = std::min(body.size(), kErrorBodyLimit);
  for (int back = 0; back < 3 && end > 0 && end < body.size() &&
                     (static_cast<unsigned char>(body[end]) & 0xC0) == 0x80;
       ++back)
    --end;
  body.resize(end);
  return fmt::format("{}… [cut: the answer is longer than {} KiB]", base::utf8_lossy(body),
                     kErrorBodyLimit / 1024);
}

base::Status run_stream(desktop::App& app, platform::CredentialStore& store,
                        const desktop::Json& body, net::HttpClient* client) {
  const uint64_t id = AI_REQUEST_SEQ.fetch_add(1) + 1;

  auto token = auth::load_session(store);
  if (!token) return base::fail("Not signed in. Open Settings → Account and sign in to use Lumvo.");

  net::HttpRequest request;
  request.method = "POST";
  request.url = auth::backend_base_url() + "/chat";
  request.headers = {{"Authorization", fmt::format("Bearer {}", *token)},
                     {"Content-Type", "application/json"}};
  request.body = to_compact_json(body);

  enum class Ending { None, DoneMark, Overtaken, LineTooLong };
  Ending ending = Ending::None;
  bool head_seen = false;
  long head_status = 0;
  bool streaming = false;
  std::string error_body;
  bool error_body_longer = false;
  std::chrono::steady_clock::time_point started;
  uint64_t pieces = 0;
  StreamLineReader reader;

  // One payload for the whole stream, each piece's text moved into it: emit
  // reads it before it returns, and no JSON object is built per piece.
  desktop::Json chunk = serialize_ai_chunk({});
  auto& chunk_text = chunk.at("content").get_ref<std::string&>();
  auto emit_piece = [&](std::string&& text) {
    if (pieces == 0) log_line(fmt::format("[ai] first token at {} ms", elapsed_ms(started)));
    ++pieces;
    chunk_text = std::move(text);
    (void)app.emit("ai-chunk", chunk);
  };

  net::HttpHandlers handlers;
  handlers.on_head = [&](long status) {
    head_seen = true;
    head_status = status;
    if (status == 401) return false;
    streaming = status >= 200 && status <= 299;
    if (streaming) started = std::chrono::steady_clock::now();
    return true;
  };
  handlers.on_piece = [&](std::string_view piece) {
    if (!streaming) {
      error_body.append(piece);
      if (error_body.size() <= kErrorBodyLimit) return true;
      error_body_longer = true;
      return false;
    }
    if (AI_REQUEST_SEQ.load() != id) {
      ending = Ending::Overtaken;
      return false;
    }
    switch (reader.feed(piece, emit_piece)) {
      case FeedResult::More:
        return true;
      case FeedResult::Done:
        ending = Ending::DoneMark;
        return false;
      case FeedResult::LineTooLong:
        ending = Ending::LineTooLong;
        return false;
    }
    return false;
  };
  // A newer request ends this one at once, in whatever state it is: a
  // stalled connection would otherwise keep it, and its task, until the
  // next piece that may never come.
  handlers.keep_going = [&] {
    if (AI_REQUEST_SEQ.load() == id) return true;
    ending = Ending::Overtaken;
    return false;
  };

  auto outcome =
      client ? client->exchange(request, handlers) : net::http_exchange(request, handlers);
  if (ending == Ending::Overtaken) return {};
  if (!head_seen) {
    if (!outcome) return base::fail(net::http_error_text(outcome.error()));
    return base::fail(net::http_error_text({net::HttpFailure::Send, request.url, {}}));
  }
  if (head_status == 401) return base::fail("Session expired, sign in again (Settings → Account).");
  if (!streaming) {
    // A body that cannot be read whole counts as empty.
    std::string text =
        outcome ? cut_error_body(std::move(error_body), error_body_longer) : std::string();
    return base::fail(fmt::format("Backend error {}: {}", net::status_text(head_status), text));
  }
  switch (ending) {
    case Ending::DoneMark:
      log_line(fmt::format("[ai] done: {} tokens in {} ms", pieces, elapsed_ms(started)));
      return {};
    case Ending::LineTooLong:
      return base::fail(
          fmt::format("The backend sent a line longer than {} MiB, so the answer was stopped.",
                      StreamLineReader::kLineLimit / (1024 * 1024)));
    case Ending::Overtaken:
      return {};
    case Ending::None:
      break;
  }
  if (!outcome) {
    // A transport failure is a piece too: an overtaken request ends quietly.
    if (AI_REQUEST_SEQ.load() != id) return {};
    return base::fail(net::http_error_text(outcome.error()));
  }
  // The body ended without the end mark; an unfinished last line is dropped.
  log_line(fmt::format("[ai] stream ended: {} tokens in {} ms", pieces, elapsed_ms(started)));
  return {};
}

}  // namespace

base::Status stream_chat(desktop::App& app, platform::CredentialStore& store,
                         const desktop::Json& body) {
  return run_stream(app, store, body, nullptr);
}

base::Status stream_chat(desktop::App& app, platform::CredentialStore& store,
                         const desktop::Json& body, net::HttpClient& client) {
  return run_stream(app, store, body, &client);
}

void stop_ai() {
  AI_REQUEST_SEQ.fetch_add(1);
}

base::Status ask_ai(desktop::App& app, platform::CredentialStore& store,
                    std::vector<ChatMessage> messages, std::string model) {
  return stream_chat(app, store, chat_request(messages, model));
}

base::Status ask_ai_vision(desktop::App& app, platform::CredentialStore& store,
                           std::vector<ChatMessage> messages, std::string model, std::string prompt,
                           std::vector<std::string> images) {
  return stream_chat(app, store, vision_request(messages, model, prompt, images));
}

}  // namespace ai
