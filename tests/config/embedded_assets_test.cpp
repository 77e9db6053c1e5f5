// The table packed at build time against the folder it was packed from.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "config/asset_table.h"
#include "config/identity.h"
#include "config/mime_type.h"

namespace config {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened yields an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The 32-byte digest encodes to 44 base64 characters plus the terminator that EVP_EncodeBlock
// writes, which fits in the 64-byte buffer. The wrapped result is 8 + 44 + 1 = 53 characters.
std::string sha256_source(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  unsigned char encoded[64] = {};
  EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<const char*>(encoded)) + "'";
}

class EmbeddedAssetsTest : public ::testing::Test {
 protected:
  const fs::path dist_{LUMVO_DIST_DIR};
  // The table is built from the packed assets, with the IPC origin as its policy origin.
  AssetTable table_{embedded_assets(), std::string(kIpcOrigin)};
};

// Each regular file under dist becomes a key: a slash plus its relative path with forward slashes.
// That key must serve the same bytes, the type from mime_type_for_path, and a policy only for
// .html files.
TEST_F(EmbeddedAssetsTest, HoldsEveryDistFileWhole) {
  std::set<std::string> on_disk;
  for (const auto& entry : fs::recursive_directory_iterator(dist_)) {
    if (!entry.is_regular_file()) continue;
    std::string key = "/" + entry.path().lexically_relative(dist_).generic_string();
    on_disk.insert(key);
    auto served = table_.serve(key);
    ASSERT_TRUE(served.has_value()) << key << ": " << served.error();
    EXPECT_EQ(served->path, key);
    std::string expected = read_file(entry.path());
    EXPECT_EQ(served->body->size(), expected.size()) << key;
    // Comparing with == inside EXPECT_TRUE keeps a mismatch from printing both bodies.
    EXPECT_TRUE(*served->body == expected) << key;
    EXPECT_EQ(served->mime_type, mime_type_for_path(key));
    EXPECT_EQ(served->content_security_policy.has_value(), key.ends_with(".html")) << key;
  }
  std::vector<std::string> paths = table_.paths();
  // The table's paths must equal the files on disk exactly, so an extra or a missing asset fails.
  EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()), on_disk);
  EXPECT_TRUE(on_disk.contains("/index.html"));
}

// Only assets larger than 1024 bytes must shrink when compressed; smaller ones are not checked.
TEST_F(EmbeddedAssetsTest, StoredCompressed) {
  for (const EmbeddedAsset& asset : embedded_assets().files) {
    if (asset.unpacked_size > 1024) {
      EXPECT_LT(asset.compressed.size(), asset.unpacked_size) << asset.path;
    }
  }
}

// The global hash list must equal the set of hashes of every .js file in dist, and the served
// entry page's script-src must name each of them.
TEST_F(EmbeddedAssetsTest, ScriptHashIsSha256OfTheBundle) {
  std::set<std::string> expected;
  for (const auto& entry : fs::recursive_directory_iterator(dist_)) {
    if (entry.is_regular_file() && entry.path().extension() == ".js")
      expected.insert(sha256_source(read_file(entry.path())));
  }
  ASSERT_FALSE(expected.empty());
  const auto& hashes = table_.global_script_hashes();
  EXPECT_EQ(std::set<std::string>(hashes.begin(), hashes.end()), expected);
  auto page = table_.serve("/");
  ASSERT_TRUE(page.has_value());
  // The page may load several scripts (lazily loaded chunks): each hash is in the directive.
  const std::string& policy = *page->content_security_policy;
  const size_t start = policy.find("script-src 'self' ");
  ASSERT_NE(start, std::string::npos) << policy;
  // The directive is cut at the next semicolon and given a trailing space, so every hash,
  // including the last, can be found with a space on each side.
  const std::string directive = policy.substr(start, policy.find(';', start) - start) + " ";
  for (const std::string& hash : hashes) {
    EXPECT_EQ(hash.size(), 53u);
    EXPECT_NE(directive.find(" " + hash + " "), std::string::npos) << hash << " in " << policy;
  }
}

// Root-relative src and href values in the entry page must each resolve to themselves. Without
// that check, a missing file would quietly fall back to /index.html and still resolve.
TEST_F(EmbeddedAssetsTest, EntryPageNamesOnlyPathsTheTableHolds) {
  auto page = table_.serve("/index.html");
  ASSERT_TRUE(page.has_value());
  const std::string& html = *page->body;
  for (const char* attribute : {"src=\"", "href=\""}) {
    for (size_t at = html.find(attribute); at != std::string::npos;
         at = html.find(attribute, at + 1)) {
      size_t start = at + std::string_view(attribute).size();
      std::string ref = html.substr(start, html.find('"', start) - start);
      // Relative and absolute references are skipped; only those starting with a slash are
      // checked.
      if (!ref.starts_with("/")) continue;
      EXPECT_EQ(table_.resolve(ref), ref) << "index.html links " << ref;
    }
  }
}

}  // namespace
}  // namespace config
