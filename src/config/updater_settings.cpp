/*
 * Produces the updater plugin's settings. The release key file is base64-encoded while compiling,
 * and plugin_settings validates the endpoint list and the encoded key before packing both into an
 * insertion-ordered JSON object.
 */
#include "config/updater_settings.h"

#include <fmt/format.h>

#include <array>

#include "config/release_key_file.h"

namespace config {

namespace {

// Standard base64 with padding of a text literal (without its closing NUL),
// worked out while compiling.
template <std::size_t Size>
constexpr auto encode_base64(const char (&text)[Size]) {
  constexpr std::size_t N = Size - 1;
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // The output has four characters for each started group of three bytes: a 4-byte text gives 8
  // characters, and its last group ends in "==". The array holds no terminator.
  std::array<char, 4 * ((N + 2) / 3)> out{};
  std::size_t o = 0;
  for (std::size_t i = 0; i < N; i += 3) {
    unsigned v = static_cast<unsigned char>(text[i]) << 16;
    if (i + 1 < N) v |= static_cast<unsigned char>(text[i + 1]) << 8;
    if (i + 2 < N) v |= static_cast<unsigned char>(text[i + 2]);
    out[o++] = kAlphabet[(v >> 18) & 63];
    out[o++] = kAlphabet[(v >> 12) & 63];
    // Missing input bytes count as zero bits, and their output positions become '=' padding.
    out[o++] = i + 1 < N ? kAlphabet[(v >> 6) & 63] : '=';
    out[o++] = i + 2 < N ? kAlphabet[v & 63] : '=';
  }
  return out;
}

constexpr auto kEncodedReleaseKey = encode_base64(kReleaseKeyFileText);

bool is_base64_text(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return false;
  size_t padding = 0;
  for (char c : text) {
    bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (c == '=') {
      ++padding;
    } else if (padding > 0 || !(alnum || c == '+' || c == '/')) {
      return false;
    }
  }
  return padding <= 2;
}

}  // namespace

std::string_view updater_public_key() {
  return {kEncodedReleaseKey.data(), kEncodedReleaseKey.size()};
}

base::Result<nlohmann::ordered_json> plugin_settings() {
  nlohmann::ordered_json endpoints = nlohmann::ordered_json::array();
  // Every endpoint must use https, end in the manifest path and carry no query; the first endpoint
  // that breaks a rule fails the whole result.
  for (std::string_view url : kUpdateEndpoints) {
    if (!url.starts_with("https://") || !url.ends_with(kUpdateManifestPath) ||
        url.find('?') != std::string_view::npos) {
      return base::fail(fmt::format("invalid updater endpoint: {}", url));
    }
    endpoints.push_back(url);
  }
  if (!is_base64_text(updater_public_key())) return base::fail("invalid updater public key");

  nlohmann::ordered_json updater;
  updater["endpoints"] = std::move(endpoints);
  updater["pubkey"] = updater_public_key();
  // A brace list with one pair becomes the object {"installMode": "passive"}.
  updater["windows"] = {{"installMode", "passive"}};
  nlohmann::ordered_json settings;
  settings["updater"] = std::move(updater);
  return settings;
}

}  // namespace config
