/*
 * Tests turning a screen image into a PNG data URL. fit_within computes a size bounded on its
 * longer side, scale_to_fit resamples the pixels to that size, base64_encode encodes bytes, and
 * encode_png_data_url combines scaling, PNG encoding and the data-URL prefix. A test decoder reads
 * the URL back so the chunks, header fields and pixels can be checked. Error cases check the text
 * returned when the pixel buffer does not match the stated size.
 */
#include <gtest/gtest.h>

#include "platform/screen_fake.h"
#include "png_decode.h"
#include "screen/png_data_url.h"
#include "screen/scaling.h"
#include "screen/text_recognition.h"

namespace screen {
namespace {

using platform::testing::solid_image;

// One case gives an input size, the bound on the longer side and the expected output size.
struct FitCase {
  ImageSize in;
  uint32_t max_side;
  ImageSize out;
};

class FitWithin : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitWithin, KeepsTheAspectAndRoundsHalfAwayFromZero) {
  const auto& c = GetParam();
  EXPECT_EQ(fit_within(c.in, c.max_side), c.out)
      << c.in.width << "x" << c.in.height << " within " << c.max_side;
}

// The rows imply a capture bound of 1568 and a recognition bound of 2600. 1920x1080 scales to
// 1080*1568/1920 = 882 exactly, and 1600x1201 gives 1176.98, which rounds to 1177. 3840x2160 at
// 2600 gives 1462.5, which rounds up to 1463. For 100000x1 the short side would compute to 0.0157,
// but it is kept at 1.
INSTANTIATE_TEST_SUITE_P(ImageBound, FitWithin,
                         ::testing::Values(
                             // Within the bound: unchanged.
                             FitCase{{1568, 1568}, CAPTURE_MAX_SIDE, {1568, 1568}},
                             FitCase{{1568, 900}, CAPTURE_MAX_SIDE, {1568, 900}},
                             FitCase{{800, 600}, CAPTURE_MAX_SIDE, {800, 600}},
                             // Common monitors.
                             FitCase{{1920, 1080}, CAPTURE_MAX_SIDE, {1568, 882}},
                             FitCase{{2560, 1440}, CAPTURE_MAX_SIDE, {1568, 882}},
                             FitCase{{3840, 2160}, CAPTURE_MAX_SIDE, {1568, 882}},
                             FitCase{{5120, 2880}, CAPTURE_MAX_SIDE, {1568, 882}},
                             FitCase{{2560, 1600}, CAPTURE_MAX_SIDE, {1568, 980}},
                             FitCase{{3840, 2400}, CAPTURE_MAX_SIDE, {1568, 980}},
                             FitCase{{3440, 1440}, CAPTURE_MAX_SIDE, {1568, 656}},
                             FitCase{{1080, 1920}, CAPTURE_MAX_SIDE, {882, 1568}},
                             FitCase{{1600, 1201}, CAPTURE_MAX_SIDE, {1568, 1177}},
                             // Just over the bound.
                             FitCase{{1569, 1569}, CAPTURE_MAX_SIDE, {1568, 1568}},
                             FitCase{{1569, 1000}, CAPTURE_MAX_SIDE, {1568, 999}},
                             // A sliver never loses its last pixel.
                             FitCase{{100000, 1}, CAPTURE_MAX_SIDE, {1568, 1}},
                             FitCase{{1, 100000}, CAPTURE_MAX_SIDE, {1, 1568}},
                             // The recognition bound.
                             FitCase{{3840, 2160}, OCR_MAX_SIDE, {2600, 1463}},
                             FitCase{{3440, 1440}, OCR_MAX_SIDE, {2600, 1088}},
                             FitCase{{5120, 1440}, OCR_MAX_SIDE, {2600, 731}},
                             FitCase{{2600, 2600}, OCR_MAX_SIDE, {2600, 2600}},
                             FitCase{{2560, 1600}, OCR_MAX_SIDE, {2560, 1600}}));

// The image is 3136 wide, twice the capture bound, so it halves to 1568x50 and the first and last
// columns sample one colour only.
TEST(ScaleToFit, ResamplesContentAndLeavesSmallImagesAlone) {
  // Left half red, right half blue: after scaling, the far columns keep their
  // colours and the seam blends.
  platform::RgbaImage image = solid_image(3136, 100, {255, 0, 0, 255});
  for (uint32_t y = 0; y < image.height; ++y)
    for (uint32_t x = image.width / 2; x < image.width; ++x) {
      // Pixels are row-major RGBA, four bytes each. Clearing red and setting blue turns the right
      // half blue, while green and alpha stay 0 and 255.
      uint8_t* p = &image.pixels[(y * image.width + x) * 4];
      p[0] = 0;
      p[2] = 255;
    }
  auto scaled = scale_to_fit(std::move(image), CAPTURE_MAX_SIDE);
  ASSERT_TRUE(scaled) << scaled.error();
  ASSERT_EQ(scaled->width, 1568u);
  ASSERT_EQ(scaled->height, 50u);
  ASSERT_EQ(scaled->pixels.size(), 1568u * 50 * 4);
  const uint8_t* first = &scaled->pixels[0];
  // This is the last pixel of the first row, which lies inside the blue half.
  const uint8_t* last = &scaled->pixels[(1568 - 1) * 4];
  EXPECT_EQ((std::array{first[0], first[1], first[2], first[3]}),
            (std::array<uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ((std::array{last[0], last[1], last[2], last[3]}),
            (std::array<uint8_t, 4>{0, 0, 255, 255}));

  // A 10x10 image is already under the bound, so its bytes must come back unchanged.
  auto small = solid_image(10, 10, {1, 2, 3, 4});
  auto same = scale_to_fit(small, CAPTURE_MAX_SIDE);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->pixels, small.pixels);
}

TEST(Base64, MatchesTheStandardVectors) {
  // The cases cover output padded with two '=', with one '=' and with none. The last case checks
  // that '+' and '/' appear where the code expects them.
  const std::pair<std::string, std::string> cases[] = {{"", ""},
                                                       {"f", "Zg=="},
                                                       {"fo", "Zm8="},
                                                       {"foo", "Zm9v"},
                                                       {"foob", "Zm9vYg=="},
                                                       {"fooba", "Zm9vYmE="},
                                                       {"foobar", "Zm9vYmFy"},
                                                       {"\xfb\xff\xbf", "+/+/"}};
  for (const auto& [plain, encoded] : cases) {
    std::vector<uint8_t> bytes(plain.begin(), plain.end());
    EXPECT_EQ(base64_encode(bytes), encoded) << plain;
  }
}

TEST(PngDataUrl, RoundTripsThePixelsWithOnlyTheRequiredChunks) {
  // Every pixel different, alpha included, so a swapped channel or a shifted
  // row shows.
  platform::RgbaImage image{37, 23, {}};
  // Each channel follows a different formula of x and y, so every pixel differs, alpha included.
  for (uint32_t y = 0; y < image.height; ++y)
    for (uint32_t x = 0; x < image.width; ++x)
      image.pixels.insert(image.pixels.end(),
                          {static_cast<uint8_t>(x * 7), static_cast<uint8_t>(y * 11),
                           static_cast<uint8_t>(x + y), static_cast<uint8_t>(255 - x)});
  // The copy is taken before the move because image may be emptied once it is moved into the
  // encoder.
  const auto original = image;

  auto url = encode_png_data_url(std::move(image));
  ASSERT_TRUE(url) << url.error();
  ASSERT_TRUE(url->starts_with("data:image/png;base64,"));
  // 22 is the length of "data:image/png;base64,". Padded base64 is always a multiple of 4
  // characters, and it must contain no line breaks.
  EXPECT_EQ((url->size() - 22) % 4, 0u);
  EXPECT_EQ(url->find('\n'), std::string::npos);

  auto png = testing::decode_png_data_url(*url);
  ASSERT_TRUE(png);
  // PNG colour type 6 is RGBA, at 8 bits per channel and interlace 0 (none). Only IHDR, IDAT and
  // IEND may appear, so no extra chunks are written.
  EXPECT_EQ(png->colour_type, 6);
  EXPECT_EQ(png->bit_depth, 8);
  EXPECT_EQ(png->interlace, 0);
  EXPECT_EQ(png->chunks.front(), "IHDR");
  EXPECT_EQ(png->chunks.back(), "IEND");
  for (const auto& chunk : png->chunks)
    EXPECT_TRUE(chunk == "IHDR" || chunk == "IDAT" || chunk == "IEND") << chunk;
  EXPECT_EQ(png->image.width, original.width);
  EXPECT_EQ(png->image.height, original.height);
  EXPECT_EQ(png->image.pixels, original.pixels);
}

TEST(PngDataUrl, ScalesAMonitorDownBeforeEncoding) {
  // A 1920x1080 capture is scaled to 1568x882 before encoding. Because the image is one solid
  // colour, the first pixel keeps its exact RGB values.
  auto url = encode_png_data_url(solid_image(1920, 1080, {10, 200, 30, 255}));
  ASSERT_TRUE(url) << url.error();
  auto png = testing::decode_png_data_url(*url);
  ASSERT_TRUE(png);
  EXPECT_EQ(png->width, 1568u);
  EXPECT_EQ(png->height, 882u);
  EXPECT_EQ((std::array{png->image.pixels[0], png->image.pixels[1], png->image.pixels[2]}),
            (std::array<uint8_t, 3>{10, 200, 30}));
}

TEST(PngDataUrl, BadImagesGiveAnErrorText) {
  auto empty = encode_png_data_url(platform::RgbaImage{});
  ASSERT_FALSE(empty);
  EXPECT_FALSE(empty.error().empty());
  // Both below and above the bound, where the scaler would read past the end.
  for (uint32_t side : {4u, 2000u}) {
    // 4x4 RGBA needs 64 bytes and 2000x2000 needs 16,000,000, yet each buffer has only 10. Both
    // must fail with this exact text.
    platform::RgbaImage short_pixels{side, side, std::vector<uint8_t>(10)};
    auto truncated = encode_png_data_url(std::move(short_pixels));
    ASSERT_FALSE(truncated);
    EXPECT_EQ(truncated.error(), "Image data does not match its size");
  }
}

}  // namespace
}  // namespace screen
