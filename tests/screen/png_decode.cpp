/*
 * Turns a PNG data URL back into bytes and walks the chunks itself to read the header fields and
 * chunk names. It then has libpng decode the pixels as 8-bit RGBA. Any failed step gives nullopt.
 */
#include "png_decode.h"

#include <openssl/evp.h>
#include <png.h>

#include <cstring>

namespace screen::testing {
namespace {

uint32_t big_endian(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

std::optional<std::vector<uint8_t>> decode_base64(const std::string& text) {
  // Only whole groups of 4 characters from the standard alphabet are accepted. '=' may appear only
  // in the last two places, and in the next-to-last place only when the last is '=' too.
  if (text.size() % 4 != 0) return std::nullopt;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '+' || c == '/';
    const bool padding =
        c == '=' && i >= text.size() - 2 && (i == text.size() - 1 || text[text.size() - 1] == '=');
    if (!letter && !padding) return std::nullopt;
  }
  std::vector<uint8_t> bytes(text.size() / 4 * 3 + 1);
  // EVP_DecodeBlock counts 3 bytes for every group, padding included, so each trailing '=' takes
  // one byte off: "TWE=" decodes to 3 bytes and 2 are kept.
  const int n = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  size_t length = static_cast<size_t>(n);
  if (!text.empty() && text.back() == '=') --length;
  if (text.size() >= 2 && text[text.size() - 2] == '=') --length;
  bytes.resize(length);
  return bytes;
}

std::optional<DecodedPng> decode_png_data_url(const std::string& url) {
  const std::string prefix = "data:image/png;base64,";
  if (url.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  auto bytes = decode_base64(url.substr(prefix.size()));
  // 33 bytes is the 8-byte signature plus the IHDR chunk: 4 bytes of length, 4 of type, 13 of data
  // and 4 of CRC.
  if (!bytes || bytes->size() < 33) return std::nullopt;
  static const uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (std::memcmp(bytes->data(), kSignature, 8) != 0) return std::nullopt;

  DecodedPng png;
  // Each chunk is a big-endian length, a 4-letter type, the data and a 4-byte CRC, hence the 12
  // added to the length to reach the next chunk.
  for (size_t at = 8; at + 12 <= bytes->size();) {
    const uint32_t length = big_endian(bytes->data() + at);
    png.chunks.emplace_back(reinterpret_cast<const char*>(bytes->data() + at + 4), 4);
    if (png.chunks.back() == "IHDR") {
      const uint8_t* h = bytes->data() + at + 8;
      png.width = big_endian(h);
      png.height = big_endian(h + 4);
      png.bit_depth = h[8];
      png.colour_type = h[9];
      // Byte 12 of the IHDR data is the interlace method; bytes 10 and 11, compression and filter,
      // are not kept.
      png.interlace = h[12];
    }
    at += 12 + static_cast<size_t>(length);
  }

  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes->data(), bytes->size())) return std::nullopt;
  // The format is set between begin and finish, so libpng converts whatever the file holds to
  // 8-bit RGBA, and PNG_IMAGE_SIZE sizes the buffer for that format. A row stride of 0 means
  // tightly packed rows.
  image.format = PNG_FORMAT_RGBA;
  png.image.width = image.width;
  png.image.height = image.height;
  png.image.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, png.image.pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return png;
}

}  // namespace screen::testing
