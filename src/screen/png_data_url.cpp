/*
 * Turns RGBA images into PNG bytes with libpng and those bytes into a base64 data URL. encode_png
 * checks the buffer, builds one row pointer per row and lets write_png drive libpng; libpng's
 * write callback appends to the byte vector in a PngSink, and its error callback copies the
 * message into the same sink before jumping back to write_png's setjmp. encode_png_data_url scales
 * the image with scale_to_fit first, then encodes it, then puts kPngDataUrlPrefix before the
 * base64 text.
 */
#include "screen/png_data_url.h"

#include <openssl/evp.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>

#include "screen/scaling.h"

namespace screen {
namespace {

// libpng reports errors by longjmp; everything it touches between setjmp and
// the jump is plain data owned outside this frame, so nothing is skipped.
struct PngSink {
  // The encoded PNG grows here, chunk by chunk, as libpng calls on_png_write.
  std::vector<uint8_t>* bytes;
  // The failure text; snprintf cuts longer messages to 255 characters and a terminator.
  char error[256];
};

void on_png_error(png_structp png, png_const_charp message) {
  auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
  std::snprintf(sink->error, sizeof sink->error, "%s", message ? message : "PNG encoding failed");
  // Does not return: control goes back to the setjmp in write_png, which frees the structs and
  // reports failure.
  png_longjmp(png, 1);
}

// Warnings are dropped and encoding goes on.
void on_png_warning(png_structp, png_const_charp) {}

void on_png_write(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  sink->bytes->insert(sink->bytes->end(), data, data + length);
}

void on_png_flush(png_structp) {}

// Returns false with sink->error set when libpng gave up.
bool write_png(const platform::RgbaImage& image, png_bytep* rows, PngSink* sink) {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, sink, on_png_error, on_png_warning);
  if (!png) {
    std::snprintf(sink->error, sizeof sink->error, "%s", "PNG encoder could not be created");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    std::snprintf(sink->error, sizeof sink->error, "%s", "PNG encoder could not be created");
    return false;
  }
  // Non-zero only when on_png_error jumps back; png and info are then freed here instead of at the
  // end.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, sink, on_png_write, on_png_flush);
  // The fastest zlib level, with every filter allowed so that libpng picks one per row.
  png_set_compression_level(png, Z_BEST_SPEED);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

base::Result<std::vector<uint8_t>> encode_png(const platform::RgbaImage& image) {
  if (image.width == 0 || image.height == 0)
    return base::fail("Invalid image size for PNG encoding");
  if (image.pixels.size() != static_cast<size_t>(image.width) * image.height * 4)
    return base::fail("Image data does not match its size");
  std::vector<png_bytep> rows(image.height);
  const size_t stride = static_cast<size_t>(image.width) * 4;
  for (uint32_t y = 0; y < image.height; ++y)
    rows[y] = const_cast<png_bytep>(image.pixels.data() + y * stride);

  std::vector<uint8_t> bytes;
  // Reserves a quarter of the raw size as a first guess; the vector still grows past it when
  // needed.
  bytes.reserve(image.pixels.size() / 4);
  PngSink sink{&bytes, {}};
  if (!write_png(image, rows.data(), &sink)) return base::fail(sink.error);
  return bytes;
}

std::string base64_encode(std::span<const uint8_t> bytes) {
  // Four characters per started group of three bytes, so 5 bytes take 8.
  std::string text(4 * ((bytes.size() + 2) / 3), '\0');
  // EVP_EncodeBlock takes an int length; feed it in slices that stay whole
  // groups of three so the padding lands only at the very end.
  constexpr size_t kSlice = 3 * (1 << 26);
  size_t in = 0, out = 0;
  while (in < bytes.size()) {
    const size_t n = std::min(kSlice, bytes.size() - in);
    out += static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data() + out),
                                               bytes.data() + in, static_cast<int>(n)));
    in += n;
  }
  // `out` counts only the characters each call reports, not the NUL it writes after them, so the
  // string ends at the last base64 character.
  text.resize(out);
  return text;
}

base::Result<std::string> encode_png_data_url(platform::RgbaImage image) {
  // A 3840×2160 capture becomes 1568×882; images whose larger side is at most CAPTURE_MAX_SIDE
  // pass through as they are.
  auto scaled = scale_to_fit(std::move(image), CAPTURE_MAX_SIDE);
  if (!scaled) return base::fail(scaled.error());
  auto png = encode_png(*scaled);
  if (!png) return base::fail(png.error());
  std::string url(kPngDataUrlPrefix);
  url += base64_encode(*png);
  return url;
}

}  // namespace screen
