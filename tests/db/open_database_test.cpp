// Opening the history: key handling, the unencrypted fallback and the
// one-time conversion of a plain file, on real files in temporary folders.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "db/key_entry.h"
#include "db/migration.h"
#include "db_test_support.h"

namespace db {
namespace {

using platform::CredentialFailure;
using platform::CredentialStoreError;
using testing::FakeCredentialStore;
using testing::kKeyTarget;
using testing::TempFolder;
namespace fs = std::filesystem;

// The one log line that a successful conversion of a plain history writes.
constexpr std::string_view kMigratedLine =
    "[db] migrated local history to SQLCipher (encrypted at rest)";
// The error that opening an existing encrypted file returns when the key it gets does not decrypt
// it.
constexpr std::string_view kUnreadable =
    "encrypted DB unreadable with keyring key: file is not a database";
// A well-formed key of 64 hex characters that differs from any key a test has just generated.
const std::string kGoodKey(64, 'c');

class OpenDatabase : public ::testing::Test {
 protected:
  HistoryFiles files() const { return HistoryFiles(folder_.path()); }
  // Opens the history in this test's folder with this test's store, returning both the result and
  // the log lines the open wrote.
  testing::OpenRun open(OpenOptions options = {}) {
    return testing::open_with_log(folder_.path(), store_, std::move(options));
  }
  // Uses non-fatal checks and returns nullptr on failure, so callers must ASSERT on the pointer.
  // front() in the message runs only when the log check fails, which is only when the log is not
  // empty.
  std::shared_ptr<HistoryDb> open_ok() {
    auto run = open();
    EXPECT_TRUE(run.db) << run.db.error();
    EXPECT_TRUE(run.log.empty()) << run.log.front();
    return run.db.value_or(nullptr);
  }
  // A plain history as an unencrypted run leaves it; returns its dump.
  std::string make_plain_history(int conversations) {
    auto plain = testing::open_plain_history(files().database);
    testing::fill_history(*plain, conversations, "plain words");
    return testing::dump_history(*plain);
  }
  // A missing file counts as not encrypted; an existing file counts as encrypted when it lacks the
  // plain SQLite header.
  bool is_encrypted(const fs::path& file) const {
    return fs::exists(file) &&
           !read_bytes_prefix(file).starts_with(std::string("SQLite format 3\0", 16));
  }
  static std::string read_bytes_prefix(const fs::path& file) {
    return testing::read_bytes(file).substr(0, 16);
  }
  // The names are sorted so that comparisons do not depend on the order the directory is read in.
  std::vector<std::string> folder_names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_.path()))
      names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempFolder folder_;
  FakeCredentialStore store_;
};

// The key is written on first use and must be 64 lower-case hex characters. The new file is
// encrypted and starts with an empty conversation list.
TEST_F(OpenDatabase, FirstStartMakesAKeyAndAnEncryptedFile) {
  auto db = open_ok();
  ASSERT_TRUE(db);
  ASSERT_TRUE(store_.peek(std::string(kKeyTarget)));
  EXPECT_TRUE(std::regex_match(testing::stored_key(store_), std::regex("[0-9a-f]{64}")));
  EXPECT_TRUE(is_encrypted(files().database));
  EXPECT_EQ(list_conversations(*db).value().dump(), "[]");
}

TEST_F(OpenDatabase, SecondStartReadsTheKeyAndKeepsTheHistory) {
  {
    auto db = open_ok();
    testing::fill_history(*db, 3);
  }
  const std::string key = testing::stored_key(store_);
  auto again = open_ok();
  ASSERT_TRUE(again);
  // Only the first start writes to the store; the second start just reads the key back.
  EXPECT_EQ(store_.writes(), 1u) << "the key is written once, on first use";
  EXPECT_EQ(testing::stored_key(store_), key);
  EXPECT_EQ(list_conversations(*again).value().size(), 3u);
}

TEST_F(OpenDatabase, CreatesTheFolderWithItsParents) {
  const fs::path nested = folder_.path() / "a" / "b" / "com.lumvo";
  auto db = open_database_in(nested, store_);
  ASSERT_TRUE(db) << db.error();
  EXPECT_TRUE(fs::exists(nested / "lumvo.sqlite"));
}

// A regular file sits where a parent folder must go, so creating the folder fails. The error is
// the file system's own text, unchanged.
TEST_F(OpenDatabase, FolderThatCannotBeCreatedFailsWithTheFileSystemText) {
  std::ofstream(folder_.path() / "file") << "x";
  auto db = open_database_in(folder_.path() / "file" / "sub", store_);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error(), "Not a directory");
}

TEST_F(OpenDatabase, PlainHistoryIsMigratedOnceWithItsIds) {
  const std::string before = make_plain_history(5);
  {
    // Deleting the newest conversation leaves an AUTOINCREMENT counter
    // above every id in the table: it must survive the copy.
    auto plain = testing::open_plain_history(files().database);
    // Element 0 is the conversation this test deletes as the newest.
    auto newest = list_conversations(*plain).value()[0]["id"].get<int64_t>();
    ASSERT_TRUE(delete_conversation(*plain, newest));
  }
  const std::string kept = [&] {
    auto plain = testing::open_plain_history(files().database);
    return testing::dump_history(*plain);
  }();
  ASSERT_NE(kept, before);

  std::vector<std::string> names_after_cleanup;
  OpenOptions options;
  // Step 7 is observed as the point after cleanup; the folder listing taken there must hold the
  // database file alone.
  options.after_migration_step = [&](int step) {
    if (step == 7) names_after_cleanup = folder_names();
  };
  auto run = open(options);
  ASSERT_TRUE(run.db) << run.db.error();
  EXPECT_EQ(run.log, std::vector<std::string>{std::string(kMigratedLine)});
  EXPECT_EQ(names_after_cleanup, std::vector<std::string>{"lumvo.sqlite"})
      << "no backup, temporary copy or plain log files are left";
  EXPECT_TRUE(is_encrypted(files().database));
  EXPECT_EQ(testing::dump_history(**run.db), kept);
  auto next = create_conversation(**run.db, "after");
  // Five conversations were made and the newest was deleted. A reused id would be 5, so 6 shows
  // that the AUTOINCREMENT counter was carried into the encrypted file.
  EXPECT_EQ(next.value(), 6) << "ids continue above the deleted one";
  // Releases this handle so that the reopen below does the open again.
  run.db->reset();

  auto second = open();
  ASSERT_TRUE(second.db);
  EXPECT_TRUE(second.log.empty()) << "the next start does not migrate again";
}

TEST_F(OpenDatabase, StoredSecretsThatAreNotKeysAreReplaced) {
  // Too short, too long, not hex, empty, and a 64-byte string that is not hex because é takes two
  // bytes in UTF-8. Each must be replaced by a valid key.
  const std::vector<std::string> not_keys = {
      std::string(63, 'a'),       std::string(65, 'a'), std::string(63, 'a') + "g", "",
      "é" + std::string(62, 'a'),
  };
  // Each secret gets its own folder and store, so one case's key or file cannot affect the next.
  for (const auto& secret : not_keys) {
    TempFolder folder;
    FakeCredentialStore store;
    store.plant(std::string(kKeyTarget), secret);
    auto run = testing::open_with_log(folder.path(), store);
    ASSERT_TRUE(run.db) << run.db.error();
    EXPECT_TRUE(run.log.empty());
    EXPECT_TRUE(is_db_key(testing::stored_key(store))) << "secret: " << secret;
  }
}

// With no encrypted file present, a secret that cannot be decoded is treated like an absent one:
// one new key is written and an encrypted file is made.
TEST_F(OpenDatabase, UndecodableSecretIsReplacedWhenNoEncryptedFileExists) {
  store_.fail_reads_with(CredentialStoreError{CredentialFailure::BadEncoding, {}});
  auto run = open();
  ASSERT_TRUE(run.db) << run.db.error();
  EXPECT_EQ(store_.writes(), 1u);
  EXPECT_TRUE(is_encrypted(files().database));
}

TEST_F(OpenDatabase, UpperCaseKeyIsAcceptedAndKept) {
  const std::string upper = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
  store_.plant(std::string(kKeyTarget), upper);
  {
    auto db = open_ok();
    testing::fill_history(*db, 1);
  }
  auto again = open_ok();
  ASSERT_TRUE(again);
  // Zero writes shows the upper-case key is used as stored and never rewritten in lower case.
  EXPECT_EQ(store_.writes(), 0u);
  EXPECT_EQ(list_conversations(*again).value().size(), 1u);
}

// An existing encrypted history must never get a new key: it would be lost.
TEST_F(OpenDatabase, NoNewKeyWhileAnEncryptedHistoryExists) {
  {
    auto db = open_ok();
    testing::fill_history(*db, 2);
  }
  const std::string key = testing::stored_key(store_);
  const std::string file_before = testing::read_bytes(files().database);

  // No stored secret at all, a secret too short, and a 64-character secret that is not hex. None
  // of them may lead to a new key over the existing file.
  const std::vector<std::optional<std::string>> stored = {std::nullopt, std::string(10, 'x'),
                                                          std::string(64, 'z')};
  for (const auto& secret : stored) {
    // Dropping the key first makes every case start from an empty entry, whatever the previous
    // case planted.
    store_.drop(std::string(kKeyTarget));
    if (secret) store_.plant(std::string(kKeyTarget), *secret);
    const size_t writes = store_.writes();
    auto run = open();
    ASSERT_FALSE(run.db);
    EXPECT_EQ(run.db.error(), kUnreadable);
    // The store's write count is unchanged, so no replacement key was written.
    EXPECT_EQ(store_.writes(), writes);
    EXPECT_EQ(testing::read_bytes(files().database), file_before);
  }
  store_.plant(std::string(kKeyTarget), key);
  auto restored = open_ok();
  ASSERT_TRUE(restored);
  EXPECT_EQ(list_conversations(*restored).value().size(), 2u);
}

TEST_F(OpenDatabase, WrongKeyForAnEncryptedFileIsReportedAndTouchesNothing) {
  { open_ok(); }
  const std::string file_before = testing::read_bytes(files().database);
  // A correctly formed key that is not the one the file was encrypted with.
  store_.plant(std::string(kKeyTarget), kGoodKey);
  auto run = open();
  ASSERT_FALSE(run.db);
  EXPECT_EQ(run.db.error(), kUnreadable);
  EXPECT_EQ(testing::read_bytes(files().database), file_before);
}

TEST_F(OpenDatabase, FileThatIsNoDatabaseIsNeverGivenANewKey) {
  // 4096 identical bytes with no SQLite header: neither a plain nor a readable encrypted database.
  std::ofstream(files().database, std::ios::binary) << std::string(4096, '\x5a');
  auto run = open();
  ASSERT_FALSE(run.db);
  EXPECT_EQ(run.db.error(), kUnreadable);
  // The store stays empty, so no key was created for a file that might be an encrypted history.
  EXPECT_TRUE(store_.items().empty());
}

// name labels the test case; read_failure and write_failure set which store call fails;
// random_fails swaps in a random source that fails; reason is the text expected inside the
// fallback log line.
struct UnusableStore {
  const char* name;
  std::optional<CredentialStoreError> read_failure;
  std::optional<CredentialStoreError> write_failure;
  bool random_fails;
  std::string reason;
};

class UnusableCredentialStore : public OpenDatabase,
                                public ::testing::WithParamInterface<UnusableStore> {
 protected:
  // When random_fails is set, key creation fails even though the store itself works.
  OpenOptions options() const {
    OpenOptions options;
    if (GetParam().random_fails) {
      options.random = [](size_t) -> base::Result<std::vector<uint8_t>> {
        return base::fail("random source failed: no entropy");
      };
    }
    return options;
  }
  // The two failures are set independently; a nullopt leaves that operation working.
  void break_store() {
    store_.fail_reads_with(GetParam().read_failure);
    store_.fail_writes_with(GetParam().write_failure);
  }
  void repair_store() {
    store_.fail_reads_with(std::nullopt);
    store_.fail_writes_with(std::nullopt);
  }
};

// With no history file, a store that cannot supply a key gives an unencrypted open plus one log
// line naming the reason. Nothing is written to the store. Once the store works again, the next
// start converts the plain history without losing anything.
TEST_P(UnusableCredentialStore, WithoutAFileTheRunKeepsAPlainHistoryMigratedLater) {
  break_store();
  auto run = open(options());
  ASSERT_TRUE(run.db) << run.db.error();
  EXPECT_EQ(run.log,
            std::vector<std::string>{fmt::format(
                "[db] keyring DB key unavailable ({}); opening UNENCRYPTED", GetParam().reason)});
  EXPECT_TRUE(store_.items().empty());
  testing::fill_history(**run.db, 2);
  const std::string before = testing::dump_history(**run.db);
  run.db->reset();
  EXPECT_FALSE(is_encrypted(files().database));

  repair_store();
  auto next = open();
  ASSERT_TRUE(next.db) << next.db.error();
  EXPECT_EQ(next.log, std::vector<std::string>{std::string(kMigratedLine)});
  EXPECT_EQ(testing::dump_history(**next.db), before);
}

// With an encrypted file present, every kind of store failure must fail the open and leave the
// file and the stored items byte for byte as they were.
TEST_P(UnusableCredentialStore, WithAnEncryptedFileTheRunHasNoHistoryAndTheFileStays) {
  {
    auto db = open_ok();
    testing::fill_history(*db, 2);
  }
  const std::string file_before = testing::read_bytes(files().database);
  break_store();
  if (GetParam().write_failure || GetParam().random_fails) {
    // Only reached when there is no key to read.
    store_.drop(std::string(kKeyTarget));
  }
  const auto saved = store_.items();
  auto run = open(options());
  ASSERT_FALSE(run.db);
  EXPECT_EQ(testing::read_bytes(files().database), file_before);
  EXPECT_EQ(store_.items(), saved);
  // A read failure leads to opening without a key, which the engine rejects as not a database. The
  // other kinds reach a missing key, which is reported as unreadable instead of being replaced.
  if (GetParam().read_failure) {
    EXPECT_EQ(run.db.error(), "file is not a database");
  } else {
    EXPECT_EQ(run.db.error(), kUnreadable)
        << "a missing key is not replaced over an encrypted file";
  }
}

// The expected reasons are the credential failure texts with their detail appended; the random
// case carries the random source's own message.
INSTANTIATE_TEST_SUITE_P(
    Kinds, UnusableCredentialStore,
    ::testing::Values(
        UnusableStore{"NoAccess",
                      CredentialStoreError{CredentialFailure::NoStorageAccess, "keyring is locked"},
                      std::nullopt, false,
                      "Couldn't access platform secure storage: keyring is locked"},
        UnusableStore{"Failure",
                      CredentialStoreError{CredentialFailure::PlatformFailure, "bus error"},
                      std::nullopt, false, "Platform secure storage failure: bus error"},
        UnusableStore{"WriteFails", std::nullopt,
                      CredentialStoreError{CredentialFailure::PlatformFailure, "read-only"}, false,
                      "Platform secure storage failure: read-only"},
        UnusableStore{"RandomFails", std::nullopt, std::nullopt, true,
                      "random source failed: no entropy"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OpenDatabase, FolderWithASingleQuoteMigrates) {
  const fs::path quoted = folder_.path() / "it's here";
  fs::create_directories(quoted);
  {
    auto plain = testing::open_plain_history(quoted / "lumvo.sqlite");
    testing::fill_history(*plain, 2);
  }
  auto run = testing::open_with_log(quoted, store_);
  ASSERT_TRUE(run.db) << run.db.error();
  EXPECT_EQ(run.log, std::vector<std::string>{std::string(kMigratedLine)});
  EXPECT_EQ(list_conversations(**run.db).value().size(), 2u);
  // SQL string literals escape a single quote by doubling it, so "it's" becomes "it''s".
  EXPECT_EQ(quote_sql_text("it's"), "it''s");
}

TEST_F(OpenDatabase, LeftoversOfAnInterruptedMigrationAreClearedAndTheBackupKept) {
  const std::string history = make_plain_history(3);
  // A leftover temporary copy and an older plain backup, as an interrupted earlier conversion
  // could leave them.
  std::ofstream(files().temporary, std::ios::binary) << "half-written copy";
  const std::string old_backup = [&] {
    auto backup = testing::open_plain_history(files().backup);
    testing::fill_history(*backup, 1, "older");
    return testing::dump_history(*backup);
  }();

  auto run = open();
  ASSERT_TRUE(run.db) << run.db.error();
  EXPECT_EQ(testing::dump_history(**run.db), history);
  EXPECT_FALSE(fs::exists(files().temporary));
  EXPECT_FALSE(fs::exists(files().backup));
  // The older backup is moved aside, not deleted.
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(folder_.path())) {
    const std::string name = entry.path().filename();
    // Backups set aside take the lumvo.plain-bak. prefix but not the name of the live backup file.
    if (name.starts_with("lumvo.plain-bak.") && name != "lumvo.plain-bak.sqlite")
      kept.push_back(entry.path());
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(testing::dump_history(*testing::open_plain_history(kept[0])), old_backup);
}

TEST_F(OpenDatabase, MigrationStepOneKeepsAnExistingBackup) {
  make_plain_history(1);
  std::ofstream(files().backup, std::ios::binary) << "only copy";
  std::vector<std::string> log;
  ASSERT_TRUE(migrate_plain_database(files(), kGoodKey, {},
                                     [&](std::string_view l) { log.emplace_back(l); }));
  // The existing backup is not overwritten: it is renamed aside with the same prefix, and its
  // content is found intact.
  EXPECT_FALSE(fs::exists(files().backup));
  bool found = false;
  for (const auto& entry : fs::directory_iterator(folder_.path())) {
    if (entry.path().filename().string().starts_with("lumvo.plain-bak.") &&
        testing::read_bytes(entry.path()) == "only copy") {
      found = true;
    }
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(log.back(), kMigratedLine);
}

TEST_F(OpenDatabase, FailedExportFallsBackToThePlainHistory) {
  const std::string history = make_plain_history(2);
  // A folder in the way of the encrypted copy: removing it fails, and so does the export.
  fs::create_directories(files().temporary / "blocker");
  auto run = open();
  ASSERT_TRUE(run.db) << run.db.error();
  // The export failure gives exactly one log line, and this run opens the plain history
  // unencrypted.
  ASSERT_EQ(run.log.size(), 1u);
  EXPECT_TRUE(run.log[0].starts_with(
      "[db] SQLCipher migration failed, opening UNENCRYPTED this run: sqlcipher_export failed: "))
      << run.log[0];
  EXPECT_EQ(testing::dump_history(**run.db), history);
  // The key written before the failed export stays in the store, so the retry uses it and no
  // second key is needed.
  EXPECT_TRUE(is_db_key(testing::stored_key(store_))) << "the key stays for the retry";
  run.db->reset();

  // Removing the blocking folder lets the next start finish the conversion with the stored key.
  fs::remove_all(files().temporary);
  auto retry = open();
  ASSERT_TRUE(retry.db);
  EXPECT_EQ(retry.log, std::vector<std::string>{std::string(kMigratedLine)});
  EXPECT_EQ(testing::dump_history(**retry.db), history);
}

TEST_F(OpenDatabase, BackupLeftAloneByAFailedRestoreIsMigratedNotTheEmptyFile) {
  // After a promotion and its restoring rename both failed, the history is
  // only in the backup and the run that followed created an empty plain file.
  const std::string history = [&] {
    auto backup = testing::open_plain_history(files().backup);
    testing::fill_history(*backup, 4);
    return testing::dump_history(*backup);
  }();
  // Opening a plain history at the database path and letting it go leaves the empty file that a
  // following run would have created.
  testing::open_plain_history(files().database);

  auto run = open();
  ASSERT_TRUE(run.db) << run.db.error();
  EXPECT_EQ(testing::dump_history(**run.db), history);
  // The conversion takes its content from the backup instead of the empty file, then removes the
  // backup.
  EXPECT_EQ(run.log.back(), kMigratedLine);
  EXPECT_FALSE(fs::exists(files().backup));
  EXPECT_TRUE(is_encrypted(files().database));
}

TEST_F(OpenDatabase, BackupBesideAnotherNonEmptyPlainHistoryIsKeptAside) {
  const std::string current = make_plain_history(2);
  {
    auto backup = testing::open_plain_history(files().backup);
    testing::fill_history(*backup, 1, "older");
  }
  auto run = open();
  ASSERT_TRUE(run.db) << run.db.error();
  EXPECT_EQ(testing::dump_history(**run.db), current);
  EXPECT_FALSE(fs::exists(files().backup));
  // The current history wins; the older backup is kept, counted as exactly one file set aside.
  EXPECT_EQ(std::count_if(fs::directory_iterator(folder_.path()), fs::directory_iterator(),
                          [](const auto& e) {
                            return e.path().filename().string().starts_with("lumvo.plain-bak.");
                          }),
            1);
}

TEST_F(OpenDatabase, FolderAndHistoryFilesAreForTheUserAlone) {
  // As an earlier version left them: readable by everyone.
  fs::permissions(folder_.path(), fs::perms(0755));
  make_plain_history(1);
  fs::permissions(files().database, fs::perms(0644));

  // The runs go in this order: the first, with reads failing, opens the plain file unencrypted;
  // the second converts it. Both must tighten the permissions.
  const struct {
    const char* run;
    bool store_works;
  } runs[] = {{"unencrypted", false}, {"encrypted, after migrating", true}};
  for (const auto& r : runs) {
    if (!r.store_works)
      store_.fail_reads_with(CredentialStoreError{CredentialFailure::NoStorageAccess, "locked"});
    else
      store_.fail_reads_with(std::nullopt);
    auto run = open();
    ASSERT_TRUE(run.db) << run.db.error();
    // A write makes the engine create the -wal and -shm files whose permissions are checked below.
    ASSERT_TRUE(create_conversation(**run.db, "with a log"));
    EXPECT_EQ(fs::status(folder_.path()).permissions(), fs::perms(0700)) << r.run;
    for (const auto& file : {files().database, files().wal, files().shm}) {
      ASSERT_TRUE(fs::exists(file)) << file;
      // 0600 for each of the database, its log and shared-memory file, and 0700 for the folder,
      // whatever modes they had before.
      EXPECT_EQ(fs::status(file).permissions(), fs::perms(0600)) << r.run << ": " << file;
    }
  }
}

// With no log callback given, each line goes to standard error followed by a newline.
TEST_F(OpenDatabase, DefaultLogLinesGoToStandardError) {
  store_.fail_reads_with(CredentialStoreError{CredentialFailure::NoStorageAccess, "locked"});
  ::testing::internal::CaptureStderr();
  auto db = open_database_in(folder_.path(), store_);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(db) << db.error();
  EXPECT_EQ(
      err,
      "[db] keyring DB key unavailable (Couldn't access platform secure storage: locked); opening "
      "UNENCRYPTED\n");
}

// Ambiguous shares the platform failure text. TooLong and Invalid use fixed texts that leave out
// the detail passed in.
TEST(KeyEntryTexts, StoreFailuresCarryTheCredentialTexts) {
  const std::vector<std::pair<CredentialStoreError, std::string>> cases = {
      {{CredentialFailure::NoEntry, {}}, "No matching entry found in secure storage"},
      {{CredentialFailure::BadEncoding, {}}, "Data is not UTF-8 encoded"},
      {{CredentialFailure::NoStorageAccess, "x"}, "Couldn't access platform secure storage: x"},
      {{CredentialFailure::PlatformFailure, "y"}, "Platform secure storage failure: y"},
      {{CredentialFailure::Ambiguous, "z"}, "Platform secure storage failure: z"},
      {{CredentialFailure::TooLong, "t"},
       "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars"},
      {{CredentialFailure::Invalid, "t"}, "Attribute target is invalid: cannot be empty"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(credential_failure_text(error), text);
}

// Uses a deterministic byte source in place of random bytes so the exact hex output can be
// checked.
TEST(DbKeys, NewKeysAreLowerCaseHexOfTheRandomBytes) {
  auto key = make_db_key([](size_t n) -> base::Result<std::vector<uint8_t>> {
    std::vector<uint8_t> bytes(n);
    // byte i is i*9+0xA0: 0xA0, 0xA9, 0xB2, 0xBB for i = 0 to 3, hence "a0a9b2bb".
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 9 + 0xA0);
    return bytes;
  });
  ASSERT_TRUE(key);
  EXPECT_EQ(key->substr(0, 8), "a0a9b2bb");
  // 64 characters at two hex digits per byte means 32 bytes were requested from the source.
  EXPECT_EQ(key->size(), 64u);
  EXPECT_TRUE(is_db_key(*key));
}

}  // namespace
}  // namespace db
