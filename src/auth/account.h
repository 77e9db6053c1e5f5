#pragma once
// Who is signed in: the backend's account description, an object passed on
// unchanged.

#include "desktop/types.h"
#include "platform/credential_store.h"

namespace auth {

// GET "/me" with the stored token. "not_signed_in" without a token, and on
// HTTP 401 (which also removes the token, when it is still the one sent). A
// reply that is not a JSON object is a decoding error.
base::Result<desktop::Json> account_me(platform::CredentialStore& store);

// Compact JSON with object keys in ascending byte order.
std::string compact_json(const desktop::Json& value);

}  // namespace auth
