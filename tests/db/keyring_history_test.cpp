// The history opened the way start-up opens it: the per-user data folder and
// the key in the real Secret Service (the private keyring of
// scripts/test-env.sh, never the user's own).
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "db_test_support.h"
#include "platform/linux/backends.h"
#include "platform/system.h"

namespace db {
namespace {

namespace fs = std::filesystem;
using testing::kKeyTarget;

class KeyringHistory : public ::testing::Test {
 protected:
  // SetUp skips unless LUMVO_TEST_ENV_INNER is exactly "1" and LUMVO_TEST_TMP is set. It then
  // removes both the stored key and the data folder, so each run starts like a first start on a
  // machine with no history.
  void SetUp() override {
    const char* inner = std::getenv("LUMVO_TEST_ENV_INNER");
    if (!inner || std::string(inner) != "1" || !std::getenv("LUMVO_TEST_TMP")) {
      GTEST_SKIP() << "needs the private keyring and home of scripts/test-env.sh";
    }
    store_ = platform::system_credential_store();
    ASSERT_TRUE(store_);
    (void)store_->remove(std::string(kKeyTarget));
    folder_ = platform::data_dir("com.lumvo").value();
    fs::remove_all(folder_);
  }
  void TearDown() override {
    // store_ is still empty when SetUp skipped before assigning it. Returning here means a skipped
    // test touches neither the keyring nor any folder.
    if (!store_) return;
    (void)store_->remove(std::string(kKeyTarget));
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

  std::shared_ptr<platform::CredentialStore> store_;
  fs::path folder_;
};

TEST_F(KeyringHistory, KeyMadeOnceInTheKeyringOpensTheHistoryAgain) {
  ::testing::internal::CaptureStderr();
  {
    auto db = open_database(*store_);
    ASSERT_TRUE(db) << db.error();
    testing::fill_history(**db, 3, "kept in the keyring run");
  }
  auto key = store_->read(std::string(kKeyTarget));
  ASSERT_TRUE(key);
  EXPECT_TRUE(std::regex_match(*key, std::regex("[0-9a-f]{64}")));
  const auto file = folder_ / "lumvo.sqlite";
  ASSERT_TRUE(fs::exists(file));
  // The first 16 bytes of an unencrypted SQLite file are this header, so a mismatch shows the file
  // on disk is encrypted.
  EXPECT_NE(testing::read_bytes(file).substr(0, 16), std::string("SQLite format 3\0", 16));

  auto again = open_database(*store_);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(list_conversations(**again).value().size(), 3u);
  EXPECT_EQ(store_->read(std::string(kKeyTarget)).value(), *key) << "the key is never changed";
  // Capture began before the first open, so both the first-start open and the reopen must have
  // written nothing to standard error.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "a normal start logs nothing";
}

}  // namespace
}  // namespace db
