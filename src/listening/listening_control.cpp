/*
 * Switches live listening on. It reads the stored sign-in token, exchanges it at the backend for a
 * speech key and model, then runs one streaming session on a task spawned through the app. The
 * shared atomic flag is both the guard against a second start and the stop signal. Start sets it
 * first and clears it again on any failure before the task is spawned, and the task clears it when
 * the session ends. "listening-changed" is emitted true before the task starts, and false after
 * the capture thread has been joined.
 */
#include "listening/listening_control.h"

#include <cstdio>

#include <fmt/format.h>

#include "audio/capture.h"
#include "auth/backend_url.h"
#include "auth/credentials.h"
#include "listening/session.h"
#include "listening/speech_key.h"
#include "net/http_client.h"
#include "net/status_text.h"

namespace listening {
namespace {

constexpr const char* kNotSignedIn =
    "Not signed in. Sign in (Settings → Account) to start listening.";
constexpr const char* kSessionExpired = "Session expired, sign in again (Settings → Account).";

// POSTs the token as a bearer header and keeps the body only for 2xx answers. A transport failure
// yields the client's error text, 401 yields the expired-session text, and any other non-2xx
// status yields a message naming that status.
base::Result<DeepgramSession> fetch_speech_key(const std::string& token) {
  net::HttpRequest request;
  request.method = "POST";
  request.url = auth::backend_base_url() + "/session/deepgram-token";
  request.headers = {{"Authorization", fmt::format("Bearer {}", token)}};
  std::string body;
  long status = 0;
  net::HttpHandlers handlers;
  handlers.on_head = [&](long s) {
    status = s;
    return s >= 200 && s <= 299;  // other answers are judged by their status alone
  };
  handlers.on_piece = [&](std::string_view piece) {
    body.append(piece);
    return true;
  };
  auto outcome = net::http_exchange(request, handlers);
  if (!outcome) return base::fail(net::http_error_text(outcome.error()));
  status = outcome->status;
  if (status == 401) return base::fail(kSessionExpired);
  if (status < 200 || status > 299)
    return base::fail(
        fmt::format("Could not start listening (server {}).", net::status_text(status)));
  auto session = deserialize_deepgram_session(body);
  if (!session) return base::fail("error decoding response body");
  return session;
}

}  // namespace

base::Status start_listening(desktop::App& app, platform::CredentialStore& store,
                             platform::LoopbackAudio& device, std::atomic<bool>& listening) {
  // exchange returns the old value, so a call made while a session runs returns success without
  // doing anything.
  if (listening.exchange(true)) return {};
  auto token = auth::load_session(store);
  if (!token) {
    listening.exchange(false);
    return base::fail(kNotSignedIn);
  }
  auto session = fetch_speech_key(*token);
  if (!session) {
    listening.exchange(false);
    return base::fail(std::move(session.error()));
  }
  std::fputs(fmt::format("[stt] deepgram streaming (model {})\n", session->model).c_str(), stderr);
  (void)app.emit("listening-changed", desktop::Json(true));
  // app, device and listening are captured by reference and must outlive the task; key and model
  // are moved into it.
  app.spawn([&app, &device, &listening, key = std::move(session->key),
             model = std::move(session->model)] {
    run_listening_session(app, key, model, device, listening);
  });
  return {};
}

void run_listening_session(desktop::App& app, const std::string& key, const std::string& model,
                           platform::LoopbackAudio& device, std::atomic<bool>& listening) {
  audio::CaptureThread capture(device, listening);
  auto start_audio = [&](audio::AudioChunkProducer producer) {
    return capture.start(std::move(producer));
  };
  auto ended = run_deepgram_session(app, key, model, start_audio, listening);
  if (!ended) {
    std::fputs(fmt::format("[deepgram] session error: {}\n", ended.error()).c_str(), stderr);
    (void)app.emit("listening-error", desktop::Json(ended.error()));
  }
  listening.exchange(false);
  // The capture thread sees the cleared flag within one wait; no thread of
  // this session outlives it.
  capture.join();
  (void)app.emit("listening-changed", desktop::Json(false));
}

}  // namespace listening
