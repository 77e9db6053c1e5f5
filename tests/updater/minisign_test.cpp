/*
 * Tests verify_minisign(file, signature text, public key text) with keys and signatures made by
 * the MinisignKey tool, in both its prehashed and legacy forms. A signature file has four lines:
 * the untrusted comment, the base64 signature, the trusted comment and the global signature. The
 * tests change one line at a time to show which parts are covered and which error text each fault
 * gives. A last test checks decode_base64, which refuses any non-canonical input.
 */
#include <gtest/gtest.h>

#include <memory>

#include "desktop/plugins/updater.h"
#include "desktop/plugins/updater_base64.h"
#include "encode_base64.h"
#include "minisign_tool.h"

namespace desktop::plugins::updater {
namespace {

using updater_testing::MinisignKey;
using updater_testing::TempFolder;

const std::string kRelease = "#!/bin/sh\necho lumvo 1.0.33\n";

// Key pairs are slow-ish to make; one pair of keys serves every case.
class MinisignTest : public ::testing::Test {
 protected:
  // Static suite setup: one folder and two keys made in it serve every test in MinisignTest.
  static void SetUpTestSuite() {
    folder_ = std::make_unique<TempFolder>();
    key_ = std::make_unique<MinisignKey>(folder_->path(), "release");
    other_ = std::make_unique<MinisignKey>(folder_->path(), "other");
  }
  // Both keys are dropped before the folder they were made in is removed.
  static void TearDownTestSuite() {
    key_.reset();
    other_.reset();
    folder_.reset();
  }
  static inline std::unique_ptr<TempFolder> folder_;
  static inline std::unique_ptr<MinisignKey> key_;
  static inline std::unique_ptr<MinisignKey> other_;
};

// Lines of a signature file, to tamper with one of them.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}
// Ends every line with '\n', the last one included, so join_lines(lines_of(s)) gives back s when s
// ends with a newline.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

TEST_F(MinisignTest, GoodSignaturesVerifyInBothFormats) {
  for (bool legacy : {false, true}) {
    std::string signature = key_->sign(kRelease, legacy);
    // Both formats must give the four-line layout that the index-based tampering below relies on.
    ASSERT_EQ(lines_of(signature).size(), 4u);
    auto ok = verify_minisign(kRelease, signature, key_->public_key_file());
    EXPECT_TRUE(ok.has_value()) << (legacy ? "legacy: " : "prehashed: ") << ok.error();
  }
  // An empty file is a file like any other.
  EXPECT_TRUE(verify_minisign("", key_->sign(""), key_->public_key_file()).has_value());
}

TEST_F(MinisignTest, TamperedFileIsRefused) {
  for (bool legacy : {false, true}) {
    std::string signature = key_->sign(kRelease, legacy);
    // A byte appended, the first byte dropped, and an empty file; the flip below changes only the
    // low bit of the fourth byte.
    for (std::string changed : {kRelease + "x", kRelease.substr(1), std::string("")}) {
      auto result = verify_minisign(changed, signature, key_->public_key_file());
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), "the signature does not match the file");
    }
    std::string flipped = kRelease;
    flipped[3] ^= 1;
    EXPECT_FALSE(verify_minisign(flipped, signature, key_->public_key_file()).has_value());
  }
}

TEST_F(MinisignTest, TamperedTrustedCommentIsRefused) {
  auto lines = lines_of(key_->sign(kRelease, false, "version 1.0.33"));
  // The trusted comment is covered by the global signature, so editing it fails even though the
  // file signature still matches.
  lines[2] = "trusted comment: version 9.9.99";
  auto result = verify_minisign(kRelease, join_lines(lines), key_->public_key_file());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "the trusted comment signature does not match");

  // A global signature lifted from another signature does not fit either.
  auto other_lines = lines_of(key_->sign("something else", false, "version 1.0.33"));
  lines = lines_of(key_->sign(kRelease, false, "version 1.0.33"));
  // The global signature covers the file signature together with the comment, so one taken from a
  // signature over other content fails even with the same comment.
  lines[3] = other_lines[3];
  EXPECT_FALSE(verify_minisign(kRelease, join_lines(lines), key_->public_key_file()).has_value());
}

TEST_F(MinisignTest, UntrustedCommentIsNotCovered) {
  auto lines = lines_of(key_->sign(kRelease));
  // The first line is not covered by any signature, so any text there still verifies.
  lines[0] = "untrusted comment: anything at all";
  EXPECT_TRUE(verify_minisign(kRelease, join_lines(lines), key_->public_key_file()).has_value());
}

TEST_F(MinisignTest, SignatureByAnotherKeyIsRefused) {
  auto result = verify_minisign(kRelease, other_->sign(kRelease), key_->public_key_file());
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("the signature was made with key ")) << result.error();

  // Same key id claimed, different key: the id check passes, the signature does not.
  auto other_lines = lines_of(other_->sign(kRelease));
  auto own_lines = lines_of(key_->sign(kRelease));
  // The decoded signature line holds 2 algorithm bytes, then the 8-byte key id at offset 2, then
  // the signature itself. Copying our key id into the other key's signature passes the id check,
  // so only the signature check can refuse it.
  auto own_raw = *decode_base64(own_lines[1]);
  auto other_raw = *decode_base64(other_lines[1]);
  other_raw.replace(2, 8, own_raw.substr(2, 8));
  other_lines[1] = updater_testing::encode_base64(other_raw);
  auto forged = verify_minisign(kRelease, join_lines(other_lines), key_->public_key_file());
  ASSERT_FALSE(forged.has_value());
  EXPECT_EQ(forged.error(), "the signature does not match the file");
}

TEST_F(MinisignTest, MalformedFilesGiveErrorTexts) {
  const std::string good_sig = key_->sign(kRelease);
  const std::string good_key = key_->public_key_file();
  auto sig_lines = lines_of(good_sig);
  auto key_lines = lines_of(good_key);

  struct Case {
    const char* name;
    std::string signature;
    std::string key;
    const char* error_start;
  };
  // Drops the last four base64 characters, leaving a line that still decodes but is too short.
  std::string truncated_sig_line = sig_lines[1].substr(0, sig_lines[1].size() - 4);
  // key_lines[0] is the key's comment line and key_lines[1] its base64 line. The 42 zero bytes
  // match the length of a decoded key but have no text layout.
  std::vector<Case> cases = {
      {"empty key", good_sig, "", "invalid public key"},
      {"key without comment", good_sig, key_lines[1] + "\n", "invalid public key"},
      {"key not base64", good_sig, key_lines[0] + "\n!!!!\n", "invalid public key"},
      {"key too short", good_sig, key_lines[0] + "\nRWQ=\n", "invalid public key"},
      {"key as raw bytes", good_sig, std::string(42, '\0'), "invalid public key"},
      {"empty signature", "", good_key, "invalid signature"},
      {"signature without trusted comment", join_lines({sig_lines[0], sig_lines[1]}), good_key,
       "invalid signature"},
      {"signature line cut",
       join_lines({sig_lines[0], truncated_sig_line, sig_lines[2], sig_lines[3]}), good_key,
       "invalid signature"},
      {"global signature not base64",
       join_lines({sig_lines[0], sig_lines[1], sig_lines[2], "%%%%"}), good_key,
       "invalid signature"},
      {"comment lines swapped",
       join_lines({sig_lines[2], sig_lines[1], sig_lines[0], sig_lines[3]}), good_key,
       "invalid signature"},
      {"binary garbage", std::string("\xff\xfe\0\n\n\n\n", 7), good_key, "invalid signature"},
      {"public key given as signature", good_key, good_key, "invalid signature"},
  };
  for (const auto& c : cases) {
    auto result = verify_minisign(kRelease, c.signature, c.key);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_TRUE(result.error().starts_with(c.error_start)) << c.name << ": " << result.error();
  }
}

TEST_F(MinisignTest, WindowsLineEndingsAreAccepted) {
  std::string signature = key_->sign(kRelease);
  std::string crlf;
  // Every '\n' becomes "\r\n"; the CR must be stripped before each line is decoded.
  for (char c : signature) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_TRUE(verify_minisign(kRelease, crlf, key_->public_key_file()).has_value());
}

// Decoding is strict: missing or wrong padding, data after padding, the URL-safe characters '-'
// and '_', and spaces are all refused. Round-tripping all 256 byte values checks the encoder and
// decoder against each other.
TEST(Base64Test, StrictDecoding) {
  EXPECT_EQ(decode_base64(""), "");
  EXPECT_EQ(decode_base64("TQ=="), "M");
  EXPECT_EQ(decode_base64("TWE="), "Ma");
  EXPECT_EQ(decode_base64("TWFu"), "Man");
  const std::string all_bytes = [] {
    std::string b;
    for (int i = 0; i < 256; ++i) b += static_cast<char>(i);
    return b;
  }();
  EXPECT_EQ(decode_base64(updater_testing::encode_base64(all_bytes)), all_bytes);
  for (const char* bad : {"TQ", "TQ=", "T===", "TQ==TWFu", "TW-u", "TW_u", "TWF u"})
    EXPECT_FALSE(decode_base64(bad).has_value()) << bad;
}

}  // namespace
}  // namespace desktop::plugins::updater
