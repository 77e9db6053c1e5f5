/*
 * Drives browser sign-in. sign_in binds a loopback listener, opens the backend's sign-in page with
 * the listener's /cb address as the redirect, and blocks in wait_for_sign_in_callback, whose
 * handler saves the token before the browser is answered. sign_out clears the token, and
 * auth_status only checks the store.
 */
#include "auth/sign_in.h"

#include <fmt/format.h>

#include "auth/backend_url.h"
#include "auth/credentials.h"

namespace auth {

base::Status open_in_browser(platform::UrlOpener& opener, const std::string& url) {
  auto opened = opener.open(url);
  if (!opened) return base::fail(fmt::format("could not open browser: {}", opened.error()));
  return {};
}

base::Result<desktop::Json> sign_in(desktop::App& app, platform::CredentialStore& store,
                                    platform::UrlOpener& opener, const SignInTiming& timing) {
  auto listener = LoopbackListener::bind();
  if (!listener) return base::fail(listener.error());
  auto port = listener->port();
  if (!port) return base::fail(port.error());

  std::string redirect = fmt::format("http://127.0.0.1:{}/cb", *port);
  std::string url = fmt::format("{}/signin?redirect={}", backend_base_url(), redirect);
  if (auto opened = open_in_browser(opener, url); !opened) return base::fail(opened.error());

  // Stored before the browser is answered, so that it is told how it went.
  auto store_token = [&](const std::string& token) { return save_session(store, token); };
  if (auto taken = wait_for_sign_in_callback(*listener, store_token, timing); !taken)
    return base::fail(taken.error());
  (void)app.emit("auth-changed", true);
  return nullptr;
}

base::Status sign_out(desktop::App& app, platform::CredentialStore& store) {
  if (auto cleared = clear_session(store); !cleared) return cleared;
  (void)app.emit("auth-changed", false);
  return {};
}

bool auth_status(platform::CredentialStore& store) {
  return load_session(store).has_value();
}

}  // namespace auth
