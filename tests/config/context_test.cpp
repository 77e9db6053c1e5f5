// The compiled-in context: identity, window definitions, policy, updater
// settings and icon, as the framework will read them.

#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "config/context.h"
#include "config/embedded_assets.h"
#include "config/security_policy.h"
#include "config/updater_settings.h"

namespace config {
namespace {

// The context is built once, on first use, from the embedded asset table. A build error is thrown
// as runtime_error carrying its text, so the first test that needs it fails with that message.
const Context& context() {
  static const Context built = [] {
    auto result = build_context(embedded_asset_table());
    if (!result) throw std::runtime_error(result.error());
    return std::move(*result);
  }();
  return built;
}

TEST(ContextTest, IdentityAndVersion) {
  const Context& c = context();
  EXPECT_EQ(c.product_name, "Lumvo");
  EXPECT_EQ(c.identifier, "com.lumvo");
  EXPECT_EQ(c.package.name, "Lumvo");
  EXPECT_EQ(c.package.version_text, "1.0.32");
  // The version text must also parse into its three numeric parts.
  EXPECT_EQ(c.package.version, (Version{1, 0, 32}));
  EXPECT_EQ(c.dev_url, "http://localhost:5301/");
  EXPECT_EQ(c.frontend_dist, "../dist");
}

// Only three dot-separated decimal parts are accepted, each fitting in 32 bits: 4294967295 passes
// and 4294967296 fails. A missing or extra part, a leading zero, an empty part, a suffix, or
// surrounding space is refused.
TEST(VersionTest, ParsesOnlyPlainSemanticVersions) {
  struct Case {
    std::string_view text;
    std::optional<Version> expected;
  };
  const Case cases[] = {
      {"1.0.32", Version{1, 0, 32}},
      {"0.0.0", Version{0, 0, 0}},
      {"4294967295.1.2", Version{4294967295u, 1, 2}},
      {"1.0", std::nullopt},
      {"1.0.32.1", std::nullopt},
      {"01.0.0", std::nullopt},
      {"1..2", std::nullopt},
      {"", std::nullopt},
      {"1.0.32-beta", std::nullopt},
      {"4294967296.0.0", std::nullopt},
      {" 1.0.0", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_version(c.text), c.expected) << c.text;
}

TEST(ContextTest, WindowDefinitionsInOrder) {
  const Context& c = context();
  ASSERT_EQ(c.windows.size(), 2u);
  const WindowConfig& main = c.windows[0];
  const WindowConfig& settings = c.windows[1];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(settings.label, "settings");
  // window returns a pointer to the stored element itself, not to a copy, and nullptr for an
  // unknown label.
  EXPECT_EQ(c.window("settings"), &settings);
  EXPECT_EQ(c.window("other"), nullptr);

  EXPECT_EQ(main.title, "Lumvo");
  EXPECT_EQ(main.width, 780);
  EXPECT_EQ(main.height, 512);
  EXPECT_EQ(main.min_width, 320);
  EXPECT_EQ(main.min_height, 44);
  // The main window has minimum sizes but no maximum.
  EXPECT_FALSE(main.max_width.has_value());
  EXPECT_FALSE(main.max_height.has_value());
  EXPECT_TRUE(main.resizable);

  // The settings window cannot change size at all.
  EXPECT_EQ(settings.title, "Lumvo Settings");
  // The minimum and maximum both equal the initial 467 by 448.
  EXPECT_EQ(settings.width, 467);
  EXPECT_EQ(settings.height, 448);
  EXPECT_EQ(settings.min_width, 467);
  EXPECT_EQ(settings.min_height, 448);
  EXPECT_EQ(settings.max_width, 467);
  EXPECT_EQ(settings.max_height, 448);
  EXPECT_FALSE(settings.resizable);
}

// Apart from label, title and sizes, both windows carry identical settings.
TEST(ContextTest, WindowsShareEveryOtherProperty) {
  for (const WindowConfig& w : context().windows) {
    SCOPED_TRACE(w.label);
    EXPECT_EQ(w.url, "index.html");
    EXPECT_TRUE(w.create);
    EXPECT_FALSE(w.x.has_value());
    EXPECT_FALSE(w.y.has_value());
    EXPECT_TRUE(w.center);
    EXPECT_TRUE(w.maximizable);
    EXPECT_TRUE(w.minimizable);
    EXPECT_TRUE(w.closable);
    EXPECT_FALSE(w.fullscreen);
    EXPECT_FALSE(w.maximized);
    EXPECT_TRUE(w.focus);
    EXPECT_TRUE(w.focusable);
    EXPECT_FALSE(w.visible);  // shown only by the host
    EXPECT_TRUE(w.transparent);
    EXPECT_FALSE(w.decorations);
    EXPECT_FALSE(w.shadow);
    EXPECT_TRUE(w.always_on_top);
    EXPECT_FALSE(w.always_on_bottom);
    EXPECT_TRUE(w.skip_taskbar);
    EXPECT_FALSE(w.visible_on_all_workspaces);
    EXPECT_FALSE(w.content_protected);  // the host applies capture exclusion itself
    EXPECT_TRUE(w.drag_drop_enabled);
    EXPECT_TRUE(w.allow_link_preview);
    EXPECT_TRUE(w.general_autofill_enabled);
    EXPECT_FALSE(w.incognito);
    EXPECT_FALSE(w.zoom_hotkeys_enabled);
    EXPECT_FALSE(w.browser_extensions_enabled);
    EXPECT_FALSE(w.use_https_scheme);
    EXPECT_FALSE(w.page_scripts_disabled);
  }
}

// The origin lands in connect-src after ipc:. The context's own policy is the form without script
// hashes.
TEST(SecurityPolicyTest, ExactText) {
  EXPECT_EQ(content_security_policy("lumvo://localhost"),
            "default-src 'self'; img-src 'self' asset: data: blob: https:; media-src 'self' "
            "asset: data: blob:; style-src 'self' 'unsafe-inline'; script-src 'self'; "
            "connect-src 'self' ipc: lumvo://localhost; object-src 'none'; base-uri 'self'; "
            "frame-ancestors 'none'");
  EXPECT_EQ(context().content_security_policy, content_security_policy("lumvo://localhost"));
}

// Hashes are appended to script-src in the given order, separated by spaces; every other directive
// keeps its text.
TEST(SecurityPolicyTest, ScriptHashesExtendOnlyScriptSrc) {
  std::vector<std::string> hashes = {"'sha256-AAA='", "'sha256-BBB='"};
  EXPECT_EQ(content_security_policy("http://ipc.localhost", hashes),
            "default-src 'self'; img-src 'self' asset: data: blob: https:; media-src 'self' "
            "asset: data: blob:; style-src 'self' 'unsafe-inline'; script-src 'self' "
            "'sha256-AAA=' 'sha256-BBB='; connect-src 'self' ipc: http://ipc.localhost; "
            "object-src 'none'; base-uri 'self'; frame-ancestors 'none'");
}

// The settings object holds only updater, and its dump lists endpoints, then pubkey, then windows.
// In the format string, doubled braces produce literal braces, and the key is inserted at the lone
// {}.
TEST(UpdaterSettingsTest, OnlyTheUpdaterWithKeysInOrder) {
  const auto& settings = context().plugin_settings;
  ASSERT_EQ(settings.size(), 1u);
  EXPECT_EQ(settings.begin().key(), "updater");
  EXPECT_EQ(
      settings.dump(),
      fmt::format("{{\"updater\":{{\"endpoints\":[\"https://api.lumvo.app/updates/latest.json\","
                  "\"https://updates.lumvo.app/updates/latest.json\"],\"pubkey\":\"{}\","
                  "\"windows\":{{\"installMode\":\"passive\"}}}}}}",
                  updater_public_key()));
}

// A file that cannot be opened yields an empty string.
std::string read_text(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(UpdaterSettingsTest, ShippedKeyIsAMinisignKeyFile) {
  std::string pub = read_text(LUMVO_SHIPPED_KEY_FILE);
  ASSERT_FALSE(pub.empty());
  // Two newline-terminated lines of 56 characters each: the comment naming
  // the key id, then the key (base64 of "Ed", 8-byte key id, 32-byte Ed25519
  // key).
  EXPECT_EQ(pub.size(), 114u);
  size_t first = pub.find('\n');
  ASSERT_NE(first, std::string::npos);
  std::string comment = pub.substr(0, first);
  std::string key = pub.substr(first + 1);
  ASSERT_TRUE(key.ends_with('\n'));
  key.pop_back();
  EXPECT_TRUE(comment.starts_with("untrusted comment: minisign public key: ")) << comment;
  EXPECT_EQ(comment.size(), 56u) << comment;
  ASSERT_EQ(key.size(), 56u);
  unsigned char raw[64];
  // 56 base64 characters with no padding decode to 42 bytes: 2 for the tag, 8 for the id and 32
  // for the key. The 64-byte buffer leaves room to spare.
  ASSERT_EQ(EVP_DecodeBlock(raw, reinterpret_cast<const unsigned char*>(key.data()), 56), 42);
  EXPECT_EQ(raw[0], 'E');
  EXPECT_EQ(raw[1], 'd');
  // The comment's key id is the little-endian id inside the key.
  std::string id;
  // Bytes 2 to 9 hold the id; reading them from 9 down to 2 prints the most significant byte
  // first, as 16 uppercase hex digits.
  for (int i = 9; i >= 2; --i) id += fmt::format("{:02X}", raw[i]);
  EXPECT_TRUE(comment.ends_with(id)) << comment << " vs " << id;
}

TEST(WindowIconTest, ThirtyTwoSquareRgbaWithTransparentCorners) {
  const WindowIcon& icon = context().icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 by 32 pixels at 4 bytes each is 4096 bytes.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Alpha is the fourth byte of each pixel. For example, the center pixel (16,16) is at
  // (16*32+16)*4+3 = 2115.
  auto alpha = [&](int x, int y) { return icon.rgba[static_cast<size_t>(y * 32 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(31, 31), 0);
  EXPECT_EQ(alpha(16, 16), 255);
}

// A table holding only /other.html, with no hashes, must be refused by build_context with the
// message naming index.html.
TEST(ContextTest, RefusesAPageWithoutEntry) {
  static constexpr unsigned char kEmpty[] = {0x06};  // Brotli stream of nothing
  static constexpr EmbeddedAsset kFiles[] = {{"/other.html", kEmpty, 0, "text/html"}};
  // The claimed unpacked size is 0, matching the empty stream.
  AssetTable table(EmbeddedAssets{kFiles, {}}, "lumvo://localhost");
  auto built = build_context(table);
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error(), "the embedded page has no index.html");
}

}  // namespace
}  // namespace config
