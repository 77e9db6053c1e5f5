// Request lookup over a small table built here: path handling, the fallback
// order, unpacking, content types and the policy on pages.

#include <brotli/encode.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <deque>

#include "config/asset_table.h"
#include "config/security_policy.h"

namespace config {
namespace {

// Builds each test's table from bodies compressed with Brotli here, in the same shape the packed
// assets take.
class AssetTableTest : public ::testing::Test {
 protected:
  // Compresses the body at quality 11 into a buffer sized by BrotliEncoderMaxCompressedSize plus
  // 16 spare bytes. It then records the path, the compressed span, the unpacked size and the type.
  // The path and type views point at the callers' literals.
  void add(std::string_view path, std::string_view body, std::string_view mime) {
    std::string& packed =
        storage_.emplace_back(BrotliEncoderMaxCompressedSize(body.size()) + 16, '\0');
    size_t size = packed.size();
    ASSERT_TRUE(BrotliEncoderCompress(11, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, body.size(),
                                      reinterpret_cast<const uint8_t*>(body.data()), &size,
                                      reinterpret_cast<uint8_t*>(packed.data())));
    // On return, size holds the number of bytes the encoder actually wrote, so the buffer is
    // trimmed to that.
    packed.resize(size);
    // The span points into the deque element, which later emplace_back calls leave in place.
    files_.push_back({path, std::span(reinterpret_cast<const unsigned char*>(packed.data()), size),
                      body.size(), mime});
  }

  // Builds a fresh table from the current files_ and hashes_ on each call, so a test that edits
  // files_ first sees its edit. The origin given here is the one the pages' policy is expected to
  // carry.
  AssetTable table() const {
    return AssetTable(EmbeddedAssets{files_, hashes_}, "lumvo://localhost");
  }

  // The entry page is added first because one test erases files_.begin() to remove it. files_[4]
  // is the CSS body, which the corrupt-data test reuses.
  void SetUp() override {
    add("/index.html", "<!doctype html><div id=root></div>", "text/html");
    add("/about.html", "about page", "text/html");
    add("/docs/index.html", "docs index", "text/html");
    add("/assets/index-abc.js", "console.log(1)", "text/javascript");
    add("/assets/index-abc.css", "body{}", "text/css");
    add("/icon.svg", "<svg/>", "image/svg+xml");
    add("/a b.txt", "spaced", "text/plain");
  }

  std::deque<std::string> storage_;  // stable addresses for the spans
  std::vector<EmbeddedAsset> files_;
  // A single placeholder hash that served pages must list in script-src.
  std::vector<std::string_view> hashes_ = {"'sha256-HASH='"};
};

// A dot-dot segment that climbs above the root does not clamp to the root; the path goes
// unresolved and falls back to the entry page. For example, /assets/../../icon.svg yields
// /index.html, not /icon.svg.
TEST_F(AssetTableTest, ResolvesRequestPathsWithFallbacks) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/assets/index-abc.js", "/assets/index-abc.js"},
      {"/assets/index-abc.js/", "/assets/index-abc.js"},  // one trailing slash dropped
      {"assets/index-abc.css", "/assets/index-abc.css"},  // leading slash optional
      {"//assets///index-abc.css", "/assets/index-abc.css"},
      {"/./assets/./index-abc.css", "/assets/index-abc.css"},
      {"/about", "/about.html"},      // + ".html"
      {"/docs", "/docs/index.html"},  // + "/index.html"
      {"/docs/", "/docs/index.html"},
      {"/%61ssets/index%2Dabc.js", "/assets/index-abc.js"},  // percent-decoded
      {"/a%20b.txt", "/a b.txt"},
      {"/icon.svg?v=3", "/icon.svg"},
      {"/missing.js", "/index.html"},  // last resort: the entry page
      {"/settings/general", "/index.html"},
      {"/../index.html", "/index.html"},  // never leaves the table
      {"/%2e%2e/%2E%2E/etc/passwd", "/index.html"},
      {"/assets/../../icon.svg", "/index.html"},
      {"/%zz", "/index.html"},  // bad escapes stay literal
      {"/%", "/index.html"},
      {"/%00", "/index.html"},
      {"//", "/index.html"},
  };
  AssetTable t = table();
  for (const auto& [request, key] : cases) {
    auto resolved = t.resolve(request);
    // Each assertion streams the request, so a failure names the case that broke.
    ASSERT_TRUE(resolved.has_value()) << request;
    EXPECT_EQ(*resolved, key) << request;
  }
}

// asset_key_for normalizes without any fallback. An empty request becomes /index.html, trailing
// and doubled slashes collapse, and dot-dot stays literal. A decoded %2F acts as a separator.
TEST_F(AssetTableTest, KeyIsSlashJoinedComponents) {
  EXPECT_EQ(asset_key_for(""), "/index.html");
  EXPECT_EQ(asset_key_for("/a/b/"), "/a/b");
  EXPECT_EQ(asset_key_for("/a//b"), "/a/b");
  EXPECT_EQ(asset_key_for("/../x"), "/../x");
  EXPECT_EQ(asset_key_for("/a%2Fb"), "/a/b");
}

// A script is served unpacked with its own type and no policy. An unknown path is served as the
// entry page, reports /index.html as its path, and carries a policy.
TEST_F(AssetTableTest, ServesUnpackedBytesTypesAndPolicy) {
  AssetTable t = table();
  auto script = t.serve("/assets/index-abc.js");
  ASSERT_TRUE(script.has_value()) << script.error();
  EXPECT_EQ(*script->body, "console.log(1)");
  EXPECT_EQ(script->mime_type, "text/javascript");
  EXPECT_FALSE(script->content_security_policy.has_value());

  auto page = t.serve("/nowhere");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->path, "/index.html");
  EXPECT_EQ(*page->body, "<!doctype html><div id=root></div>");
  EXPECT_EQ(page->mime_type, "text/html");
  ASSERT_TRUE(page->content_security_policy.has_value());
  std::vector<std::string> hashes = {"'sha256-HASH='"};
  // The expected policy is built from the same origin and hash list, so this checks that the table
  // passes both through unchanged.
  EXPECT_EQ(*page->content_security_policy, content_security_policy("lumvo://localhost", hashes));
  EXPECT_NE(page->content_security_policy->find("script-src 'self' 'sha256-HASH='; "),
            std::string::npos);
}

// The two bodies must be the very same object: the unpacked copy is cached and shared between an
// AssetTable and its copies, not unpacked again for each.
TEST_F(AssetTableTest, CopiesShareTheUnpackedCache) {
  AssetTable t = table();
  AssetTable copy = t;
  auto first = t.serve("/icon.svg");
  auto second = copy.serve("/icon.svg");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->body.get(), second->body.get());
}

// Erasing the first entry removes /index.html. Unknown paths then fail in both resolve and serve,
// with the request named in the error, while /about still resolves through the .html suffix.
TEST_F(AssetTableTest, WithoutEntryPageUnknownPathsFail) {
  files_.erase(files_.begin());
  AssetTable t = table();
  EXPECT_FALSE(t.resolve("/missing").has_value());
  auto served = t.serve("/missing");
  ASSERT_FALSE(served.has_value());
  EXPECT_EQ(served.error(), "asset not found: /missing");
  EXPECT_TRUE(t.serve("/about").has_value());
}

// Both undecodable bytes and a valid stream whose claimed size (999 for the six-byte CSS body) it
// never reaches must give an error naming the path, not a crash.
TEST_F(AssetTableTest, CorruptStoredBytesAreAnErrorNotACrash) {
  static constexpr unsigned char kGarbage[] = {0xff, 0xfe, 0x00, 0x13, 0x37};
  files_.push_back({"/broken.js", kGarbage, 100, "text/javascript"});
  // Claims a size the stream does not produce.
  files_.push_back({"/short.css", files_[4].compressed, 999, "text/css"});
  AssetTable t = table();
  for (const char* path : {"/broken.js", "/short.css"}) {
    auto served = t.serve(path);
    ASSERT_FALSE(served.has_value()) << path;
    EXPECT_EQ(served.error(), fmt::format("embedded asset {} is corrupt", path));
  }
}

}  // namespace
}  // namespace config
