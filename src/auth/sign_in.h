#pragma once
// The sign-in state commands: browser sign-in with a loopback callback,
// sign-out, the state itself, and opening a URL in the browser.

#include "auth/loopback_listener.h"
#include "desktop/app.h"
#include "platform/credential_store.h"
#include "platform/url_opener.h"

namespace auth {

// Opens the backend's sign-in page and waits for the browser to come back with
// the token; stores it and emits "auth-changed" true. Blocks until done.
base::Result<desktop::Json> sign_in(desktop::App& app, platform::CredentialStore& store,
                                    platform::UrlOpener& opener, const SignInTiming& timing = {});

// Removes the token (none stored counts as done) and emits "auth-changed" false.
base::Status sign_out(desktop::App& app, platform::CredentialStore& store);

// Whether a token is stored; asks no one.
bool auth_status(platform::CredentialStore& store);

// "could not open browser: {}" when the URL cannot be handed over.
base::Status open_in_browser(platform::UrlOpener& opener, const std::string& url);

}  // namespace auth
