// The updater's key is the file the build names in LUMVO_RELEASE_KEY_FILE,
// byte for byte, as base64. Built twice: with the build's own setting and
// with another key, so a key that does not follow the setting shows.

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "config/updater_settings.h"

namespace config {
namespace {

std::string base64_of_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::string encoded(4 * ((text.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  encoded.resize(static_cast<size_t>(n));
  return encoded;
}

// Each build of this file names its own suite, so the two stay apart in ctest.
TEST(LUMVO_KEY_SUITE, PubkeyIsTheNamedKeyFile) {
  const std::string expected = base64_of_file(LUMVO_EXPECTED_KEY_FILE);
  ASSERT_FALSE(expected.empty()) << LUMVO_EXPECTED_KEY_FILE;
  EXPECT_EQ(updater_public_key(), expected);
  auto settings = plugin_settings();
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ((*settings)["updater"]["pubkey"], expected);
}

}  // namespace
}  // namespace config
