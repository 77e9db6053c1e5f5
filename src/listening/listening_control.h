#pragma once
// Switching live listening on: the speech key from the backend, then one
// session run as a task until it ends. Switching off is clearing the flag.

#include <atomic>
#include <string>

#include "desktop/app.h"
#include "platform/credential_store.h"
#include "platform/loopback_audio.h"

namespace listening {

// Replies at once when already listening; otherwise fetches the key, emits
// "listening-changed" true and spawns the session task.
base::Status start_listening(desktop::App& app, platform::CredentialStore& store,
                             platform::LoopbackAudio& device, std::atomic<bool>& listening);

// The session task: runs the session, reports a failure as "listening-error",
// clears the flag, waits for the capture thread and emits "listening-changed" false.
void run_listening_session(desktop::App& app, const std::string& key, const std::string& model,
                           platform::LoopbackAudio& device, std::atomic<bool>& listening);

}  // namespace listening
