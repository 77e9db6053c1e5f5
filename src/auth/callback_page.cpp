/*
 * Builds the complete raw HTTP/1.1 responses the sign-in callback sends: a fixed success page, a
 * failure page carrying escaped error text, and a plain-text 400 when the request line is too
 * long.
 */
#include "auth/callback_page.h"

#include <fmt/format.h>

#include "auth/callback_token.h"
#include "base/utf8.h"

namespace auth {

namespace {

// `message` is HTML already.
std::string page_with(std::string_view message) {
  return fmt::format(
      "<!doctype html>"
      "<meta charset=utf-8>"
      "<body style=\"font-family:system-ui,'Segoe UI',sans-serif;background:#0b0e14;color:#e8eaf0;"
      "display:flex;height:100vh;align-items:center;justify-content:center;margin:0\">"
      "<div>{}</div>"
      "</body>",
      message);
}

std::string response(std::string_view status, std::string_view type, std::string_view body) {
  // Content-Length is the body's byte count, and Connection: close marks the connection as ending
  // after this response.
  return fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: {}; charset=utf-8\r\nContent-Length: {}\r\nConnection: "
      "close\r\n\r\n{}",
      status, type, body.size(), body);
}

}  // namespace

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Escapes the five characters that are significant in HTML text and attributes, so error text
  // shows as plain text inside page_with's markup.
  for (char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '"')
      out += "&quot;";
    else if (c == '\'')
      out += "&#39;";
    else
      out += c;
  }
  return out;
}

const std::string kSignedInPage =
    page_with("Signed in, you can close this tab and return to Lumvo.");

std::string signed_in_response() {
  return response("200 OK", "text/html", kSignedInPage);
}

std::string sign_in_failed_response(std::string_view error) {
  // The error is made valid UTF-8 before escaping, to match the page's declared charset, and the
  // failure page still answers with status 200.
  return response("200 OK", "text/html",
                  page_with(fmt::format("Sign-in failed: {}<br>Return to Lumvo to try again.",
                                        html_escape(base::utf8_lossy(error)))));
}

std::string bad_request_response() {
  return response("400 Bad Request", "text/plain",
                  fmt::format("The request line does not fit in {} bytes.\n", kMaxRequestHead));
}

}  // namespace auth
