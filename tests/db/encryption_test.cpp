// Proof that the history is encrypted at rest, by the SQLCipher 4 engine.
#include <gtest/gtest.h>

#include <fstream>

#include "db_test_support.h"

namespace db {
namespace {

using testing::FakeCredentialStore;
using testing::kKeyTarget;
using testing::TempFolder;

constexpr std::string_view kSecretText = "zebra-violet-8271 meeting notes";

class Encryption : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_database_in(folder_.path(), store_);
    ASSERT_TRUE(opened) << opened.error();
    db_ = *opened;
    auto id = create_conversation(*db_, std::string(kSecretText));
    ASSERT_TRUE(id);
    for (int i = 0; i < 50; ++i)
      ASSERT_TRUE(add_message(*db_, *id, "user", std::string(kSecretText)));
    key_ = testing::stored_key(store_);
  }
  std::filesystem::path database() const { return folder_.path() / "lumvo.sqlite"; }

  // A separate connection of the engine, given `setup` before it reads.
  base::Status read_with(const std::string& setup) {
    auto connection = open_connection(database());
    if (!connection) return base::fail(connection.error());
    if (!setup.empty()) {
      if (auto done = run_batch(*connection, setup); !done) return done;
    }
    auto statement = Statement::prepare(*connection, "SELECT count(*) FROM messages");
    if (!statement) return base::fail(statement.error());
    auto row = statement->step();
    if (!row) return base::fail(row.error());
    if (statement->column_int64(0).value_or(0) != 50) return base::fail("wrong count");
    return {};
  }

  TempFolder folder_;
  FakeCredentialStore store_;
  std::shared_ptr<HistoryDb> db_;
  std::string key_;
};

TEST_F(Encryption, FileHasNoPlainHeaderAndNoMessageText) {
  const std::string header = testing::read_bytes(database()).substr(0, 16);
  EXPECT_NE(header, std::string("SQLite format 3\0", 16));
  // While the connection is open the rows sit in the write-ahead log.
  const auto wal = folder_.path() / "lumvo.sqlite-wal";
  ASSERT_TRUE(std::filesystem::exists(wal));
  EXPECT_GT(std::filesystem::file_size(wal), 0u);
  EXPECT_FALSE(testing::contains_bytes(wal, kSecretText));
  EXPECT_FALSE(testing::contains_bytes(database(), kSecretText));
  EXPECT_FALSE(testing::contains_bytes(database(), "CREATE TABLE"));

  db_.reset();  // closing folds the log into the file
  EXPECT_FALSE(testing::contains_bytes(database(), kSecretText));
  EXPECT_FALSE(testing::contains_bytes(database(), key_)) << "the key is not kept in the file";
}

TEST_F(Encryption, OpensOnlyWithTheKeyAndVersionFourDefaults) {
  db_.reset();
  EXPECT_TRUE(read_with(key_batch(key_)));
  auto without_key = read_with("");
  ASSERT_FALSE(without_key);
  EXPECT_EQ(without_key.error(), "file is not a database");
  EXPECT_FALSE(read_with(key_batch(std::string(64, '0'))));
  EXPECT_FALSE(read_with(key_batch(key_) + " PRAGMA cipher_compatibility = 3;"))
      << "written in the version-4 format, not the version-3 one";
  // A passphrase of the same digits is a different key: the digits are the raw key.
  EXPECT_FALSE(read_with(fmt::format("PRAGMA key = '{}';", key_)));
}

// The rows of `sql` on a fresh keyed connection, one text per row.
std::vector<std::string> rows_of(const std::filesystem::path& file, const std::string& key,
                                 std::string_view sql) {
  std::vector<std::string> rows;
  auto connection = open_connection(file);
  EXPECT_TRUE(connection) << connection.error();
  if (!connection || !run_batch(*connection, key_batch(key))) return {"cannot open"};
  auto statement = Statement::prepare(*connection, sql);
  EXPECT_TRUE(statement) << statement.error();
  if (!statement) return {"cannot prepare"};
  while (statement->step().value_or(false)) rows.push_back(statement->column_text(0).value_or(""));
  return rows;
}

TEST_F(Encryption, EveryPageIsAuthenticatedSearchIndexIncludedAndTheTablesAreAsCreated) {
  ASSERT_EQ(search_conversations(*db_, "violet-82").value().size(), 1u);
  db_.reset();
  // The engine checks each page's authentication code: a page written in
  // clear, or by another key, is listed.
  EXPECT_EQ(rows_of(database(), key_, "PRAGMA cipher_integrity_check"), std::vector<std::string>{});
  EXPECT_EQ(rows_of(database(), key_, "SELECT count(*) > 1 FROM message_search_data"),
            std::vector<std::string>{"1"})
      << "the index holds the messages";
  // The history's own tables and index keep the definitions of a history
  // that never had the search index.
  TempFolder earlier_folder;
  {
    auto earlier = testing::open_without_index(earlier_folder.path() / "lumvo.sqlite", key_);
    ASSERT_TRUE(earlier);
  }
  const std::string_view definitions =
      "SELECT type || ' ' || name || ': ' || sql FROM sqlite_master WHERE name IN "
      "('conversations', 'messages', 'idx_messages_conv', 'sqlite_sequence') ORDER BY name";
  const auto ours = rows_of(database(), key_, definitions);
  EXPECT_EQ(ours.size(), 4u);
  EXPECT_EQ(ours, rows_of(earlier_folder.path() / "lumvo.sqlite", key_, definitions));
}

TEST(CipherEngine, TheLinkedEngineIsSqlcipherFour) {
  EXPECT_TRUE(check_cipher_engine());
  auto connection = open_connection(":memory:");
  ASSERT_TRUE(connection);
  EXPECT_TRUE(cipher_version(*connection).starts_with("4.")) << cipher_version(*connection);

  // The system's plain engine must not be loaded beside it.
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) EXPECT_EQ(line.find("libsqlite3"), std::string::npos) << line;
}

}  // namespace
}  // namespace db
