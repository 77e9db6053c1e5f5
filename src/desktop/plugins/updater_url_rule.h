#pragma once
// Which URLs the updater may fetch: https always, plain http only to this
// machine and only when the test override allows it.

#include <string_view>

namespace desktop::plugins::updater {

// True for "https://<host>…"; with `allow_loopback_http` also for
// "http://127.0.0.1…" and "http://localhost…". URLs with credentials
// ("user@host") are refused.
bool url_allowed(std::string_view url, bool allow_loopback_http);

}  // namespace desktop::plugins::updater
