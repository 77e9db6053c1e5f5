// Credential entries, the session token and the provider key commands over the
// in-memory store; the same checks run against the real keyring elsewhere.

#include <gtest/gtest.h>

#include "auth/credentials.h"
#include "platform/credential_store_fake.h"

namespace {

using platform::CredentialFailure;
using platform::CredentialStoreError;

// Each expected target is the entry name joined to the service by a dot, as
// TargetNamesJoinEntryAndService checks.
const std::string kSessionTarget = "lumvo_session.com.brovaneth.tovenpanel";
const std::string kKeyTarget = "openrouter.com.brovaneth.tovenpanel";

// Every test gets a fresh, empty in-memory store.
class Credentials : public ::testing::Test {
 protected:
  platform::FakeCredentialStore store;
};

TEST_F(Credentials, TargetNamesJoinEntryAndService) {
  auto entry = auth::CredentialEntry::open(store, "lumvo_session");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->target(), kSessionTarget);
  auto db = auth::CredentialEntry::open(store, auth::kDatabaseKeyEntry);
  ASSERT_TRUE(db);
  EXPECT_EQ(db->target(), "lumvo_db_key.com.brovaneth.tovenpanel");
}

// An empty entry name fails already at open, before any store access.
TEST_F(Credentials, EmptyNameIsInvalid) {
  auto entry = auth::CredentialEntry::open(store, "");
  ASSERT_FALSE(entry);
  EXPECT_EQ(auth::credential_error_text(entry.error()),
            "Attribute target is invalid: cannot be empty");
}

// peek shows that the stored text equals the token byte for byte, so quotes, tabs, percent signs
// and multi-byte characters are neither escaped nor encoded.
TEST_F(Credentials, SessionRoundTripKeepsEveryCharacter) {
  const std::string token = "t\xC3\xA9k\xF0\x9F\x94\x91 \"quoted\"\t+%/=";
  ASSERT_TRUE(auth::save_session(store, token));
  EXPECT_EQ(store.peek(kSessionTarget), token);
  EXPECT_EQ(auth::load_session(store), token);
}

// Clearing with no token stored succeeds, so a missing entry counts as already done; a clear after
// a save leaves nothing behind.
TEST_F(Credentials, ClearSessionWithoutTokenIsDone) {
  EXPECT_TRUE(auth::clear_session(store));
  ASSERT_TRUE(auth::save_session(store, "x"));
  EXPECT_TRUE(auth::clear_session(store));
  EXPECT_EQ(auth::load_session(store), std::nullopt);
}

// A stored value that is not valid UTF-8 and a failing store both read as no session rather than
// as an error.
TEST_F(Credentials, LoadSessionIsNoneOnEveryFailure) {
  store.plant(kSessionTarget, "odd\xFF");
  EXPECT_EQ(auth::load_session(store), std::nullopt);
  store.fail_with(CredentialStoreError{CredentialFailure::NoStorageAccess, "locked"});
  EXPECT_EQ(auth::load_session(store), std::nullopt);
}

// The limit is 1280 UTF-16 units, which the error text reports as 2560. A refused save leaves the
// earlier secret readable. The 640 four-byte characters take two units each, 1280 in all, so one
// more "a" makes 1281. The 1280 accented characters are 2560 UTF-8 bytes but only 1280 units, so
// they fit.
TEST_F(Credentials, SecretLimitCountsUtf16Units) {
  // 1280 units fit; 1281 do not, and the old secret stays.
  ASSERT_TRUE(auth::save_session(store, "old"));
  EXPECT_TRUE(auth::save_session(store, std::string(1280, 'a')));
  ASSERT_TRUE(auth::save_session(store, "old"));
  auto too_long = auth::save_session(store, std::string(1281, 'a'));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(),
            "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
  EXPECT_EQ(auth::load_session(store), "old");
  // A character outside the basic plane takes two units: 640 of them fill the limit.
  std::string emoji;
  for (int i = 0; i < 640; ++i) emoji += "\xF0\x9F\x98\x80";
  EXPECT_TRUE(auth::save_session(store, emoji));
  EXPECT_FALSE(auth::save_session(store, emoji + "a"));
  // Two-byte UTF-8 characters are one unit each.
  std::string accents;
  for (int i = 0; i < 1280; ++i) accents += "\xC3\xA9";
  EXPECT_TRUE(auth::save_session(store, accents));
}

// Each failure kind becomes its fixed prefix followed by the store's detail, and BadEncoding has
// no detail. All four commands return the same text, while has_api_key answers false instead of
// reporting the failure.
TEST_F(Credentials, StoreFailuresBecomeTheirTexts) {
  struct Case {
    CredentialStoreError error;
    std::string text;
  };
  const Case cases[] = {
      {{CredentialFailure::NoStorageAccess, "the keyring is locked"},
       "Couldn't access platform secure storage: the keyring is locked"},
      {{CredentialFailure::PlatformFailure, "org.freedesktop.DBus.Error.ServiceUnknown"},
       "Platform secure storage failure: org.freedesktop.DBus.Error.ServiceUnknown"},
      {{CredentialFailure::BadEncoding}, "Data is not UTF-8 encoded"},
  };
  for (const auto& c : cases) {
    store.fail_with(c.error);
    auto saved = auth::save_session(store, "t");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), c.text);
    auto cleared = auth::clear_session(store);
    ASSERT_FALSE(cleared);
    EXPECT_EQ(cleared.error(), c.text);
    auto set = auth::set_api_key(store, "k");
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error(), c.text);
    auto deleted = auth::delete_api_key(store);
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error(), c.text);
    EXPECT_FALSE(auth::has_api_key(store));
  }
}

// An opened entry reports NoEntry on read and on remove, whereas clear_session and delete_api_key
// treat the same case as success.
TEST_F(Credentials, MissingEntryText) {
  auto entry = auth::CredentialEntry::open(store, "lumvo_session");
  ASSERT_TRUE(entry);
  auto read = entry->read();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, CredentialFailure::NoEntry);
  EXPECT_EQ(auth::credential_error_text(read.error()), "No matching entry found in secure storage");
  auto removed = entry->remove();
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().kind, CredentialFailure::NoEntry);
}

// The key is stored exactly as given, surrounding spaces included, and is read only to see whether
// it exists.
TEST_F(Credentials, ProviderKeyIsStoredUnchangedAndReadForPresenceOnly) {
  EXPECT_FALSE(auth::has_api_key(store));
  ASSERT_TRUE(auth::set_api_key(store, "  sk-or-v1-abc  "));
  EXPECT_EQ(store.peek(kKeyTarget), "  sk-or-v1-abc  ");
  EXPECT_TRUE(auth::has_api_key(store));
  ASSERT_TRUE(auth::set_api_key(store, ""));
  EXPECT_TRUE(auth::has_api_key(store));  // an empty key is still a key
  EXPECT_TRUE(auth::delete_api_key(store));
  EXPECT_TRUE(auth::delete_api_key(store));  // twice: both done
  EXPECT_FALSE(auth::has_api_key(store));
}

// A stored key that is not valid UTF-8 fails to read, and has_api_key counts it as absent.
TEST_F(Credentials, ProviderKeyWithBadBytesCountsAsAbsent) {
  store.plant(kKeyTarget, "\xC3");
  EXPECT_FALSE(auth::has_api_key(store));
}

}  // namespace
