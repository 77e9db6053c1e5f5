#pragma once
// What the loopback listener answers the browser.

#include <string>
#include <string_view>

namespace auth {

// The fixed page of a stored sign-in, and of every request without a token.
extern const std::string kSignedInPage;
std::string signed_in_response();

// The page of a sign-in whose token could not be stored, with the error text.
std::string sign_in_failed_response(std::string_view error);

// The answer to a request line too long to be read.
std::string bad_request_response();

// Text made safe to place in HTML, between tags or in a quoted attribute.
std::string html_escape(std::string_view text);

}  // namespace auth
