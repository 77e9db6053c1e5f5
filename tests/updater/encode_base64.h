/*
 * Encodes bytes as padded base64 with the standard +/ alphabet, so tests can build signature
 * lines, key lines and tampered variants to feed the decoder under test.
 */
#pragma once
// Standard padded base64, for building keys, signatures and manifests.

#include <string>
#include <string_view>

namespace updater_testing {

inline std::string encode_base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // The bytes go through unsigned char, so a byte of 0x80 or above does not sign-extend into the
  // upper bits of the 24-bit group.
  auto at = [&](size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[k])); };
  // Each full group of three bytes becomes four characters, taken 6 bits at a time from bit 18
  // down to bit 0.
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  size_t left = bytes.size() - i;
  // For one byte, "M" (0x4D), v is 0x4D0000: v >> 18 is 19, giving 'T', and (v >> 12) & 63 is 16,
  // giving 'Q', so the output is "TQ==".
  if (left == 1) {
    unsigned v = at(i) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (left == 2) {
    unsigned v = at(i) << 16 | at(i + 1) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

}  // namespace updater_testing
