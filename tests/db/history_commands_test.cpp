// The six history commands on a real encrypted database file.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "db/like.h"
#include "db_test_support.h"

namespace db {
namespace {

using testing::FakeCredentialStore;
using testing::TempFolder;

// Fixture on top of HistoryTest, whose db_, create and add the tests below use; these helpers read
// results straight from the database or boil replies down to id lists for exact comparison.
class HistoryCommands : public testing::HistoryTest {
 protected:
  // Runs one query on the command connection and returns its single integer.
  int64_t scalar(const std::string& sql) {
    HistoryDb::Access access(*db_);
    auto statement = Statement::prepare(access.connection(), sql);
    EXPECT_TRUE(statement) << statement.error();
    auto row = statement->step();
    EXPECT_TRUE(row && *row);
    // A failed read yields -1, which no count or time checked here equals, so the test fails
    // instead of crashing.
    return statement->column_int64(0).value_or(-1);
  }
  // A failed reply records a failure and gives an empty list, so the comparison that follows fails
  // too rather than throwing.
  std::vector<int64_t> ids_of(const base::Result<OrderedJson>& rows) {
    EXPECT_TRUE(rows) << rows.error();
    std::vector<int64_t> ids;
    for (const auto& row : rows.value_or(OrderedJson::array()))
      ids.push_back(row["id"].get<int64_t>());
    return ids;
  }
  std::vector<int64_t> search(const std::string& query) {
    return ids_of(search_conversations(*db_, query));
  }
};

// Pins the exact bytes of both texts: an edit to either, even of spacing alone, changes a size or
// a line count here, so this test must change with it.
TEST(HistoryTexts, SchemaAndSearchTextsHaveTheirExactShape) {
  EXPECT_EQ(kSchemaBatch.size(), 681u);
  EXPECT_EQ(std::count(kSchemaBatch.begin(), kSchemaBatch.end(), '\n'), 15);
  EXPECT_NE(kSchemaBatch.back(), '\n');
  EXPECT_TRUE(
      kSchemaBatch.starts_with("PRAGMA journal_mode = WAL;\n     PRAGMA foreign_keys = ON;\n"));
  EXPECT_NE(kSchemaBatch.find("\n         id         INTEGER PRIMARY KEY AUTOINCREMENT,\n"),
            std::string_view::npos);
  EXPECT_NE(kSchemaBatch.find("\n         conversation_id INTEGER NOT NULL REFERENCES "
                              "conversations(id) ON DELETE CASCADE,\n"),
            std::string_view::npos);

  EXPECT_EQ(kSearchStatement.size(), 235u);
  EXPECT_EQ(std::count(kSearchStatement.begin(), kSearchStatement.end(), '\n'), 4);
  EXPECT_TRUE(kSearchStatement.ends_with("\n             ORDER BY c.updated_at DESC"));
}

TEST_F(HistoryCommands, SchemaCreatesBothTablesAndTheIndex) {
  EXPECT_EQ(scalar("SELECT count(*) FROM sqlite_master WHERE name IN "
                   "('conversations', 'messages', 'idx_messages_conv')"),
            3);
  HistoryDb::Access access(*db_);
  auto mode = Statement::prepare(access.connection(), "PRAGMA journal_mode");
  ASSERT_TRUE(mode && mode->step().value_or(false));
  EXPECT_EQ(mode->column_text(0).value_or(""), "wal");
}

// The third case holds tab, newline, U+3000 and U+00A0, so blankness is judged on Unicode white
// space and not on ASCII alone; a title with any other character keeps its spaces.
TEST_F(HistoryCommands, BlankTitlesBecomeNewChatOthersAreKeptExactly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "New chat"},
      {"   ", "New chat"},
      {"\t\n\u3000\u00a0", "New chat"},
      {"  Plan ", "  Plan "},
      {"Trip to Oslo", "Trip to Oslo"},
  };
  for (const auto& [sent, stored] : cases) {
    const int64_t id = create(sent);
    auto list = list_conversations(*db_);
    ASSERT_TRUE(list);
    // The list is newest first, so row 0 is the conversation just created.
    EXPECT_EQ((*list)[0]["id"], id);
    EXPECT_EQ((*list)[0]["title"], stored) << "sent: '" << sent << "'";
  }
}

TEST_F(HistoryCommands, NewConversationHasEqualTimesAndMessagesTouchIt) {
  const int64_t first = create("first");
  const int64_t second = create("second");
  EXPECT_EQ(
      scalar(fmt::format("SELECT created_at = updated_at FROM conversations WHERE id = {}", first)),
      1);
  EXPECT_EQ(ids_of(list_conversations(*db_)), (std::vector<int64_t>{second, first}));

  // A message sets its conversation's updated_at to the message's own created_at, which moves that
  // conversation ahead of the later-created one.
  const int64_t message = add(first, "hello");
  EXPECT_EQ(scalar(fmt::format("SELECT updated_at FROM conversations WHERE id = {}", first)),
            scalar(fmt::format("SELECT created_at FROM messages WHERE id = {}", message)));
  EXPECT_EQ(ids_of(list_conversations(*db_)), (std::vector<int64_t>{first, second}));
}

// dump compares exact text, so the order of keys is checked as well as their values; messages come
// back without their id or time.
TEST_F(HistoryCommands, RepliesKeepTheirKeyOrder) {
  const int64_t id = create("t");
  add(id, "hi", "user");
  auto list = list_conversations(*db_);
  ASSERT_TRUE(list);
  const int64_t updated = scalar("SELECT updated_at FROM conversations");
  EXPECT_EQ((*list)[0].dump(),
            fmt::format(R"({{"id":{},"title":"t","updated_at":{}}})", id, updated));
  auto messages = get_messages(*db_, id);
  ASSERT_TRUE(messages);
  EXPECT_EQ(messages->dump(), R"([{"role":"user","content":"hi"}])");
}

TEST_F(HistoryCommands, MessagesComeBackInTheOrderAddedWithRolesUnchanged) {
  const int64_t id = create("t");
  const int64_t other = create("other");
  add(id, "one", "user");
  add(other, "elsewhere", "user");
  add(id, "two", "assistant");
  // Roles are stored as given, even one outside user and assistant.
  add(id, "three", "narrator");
  auto messages = get_messages(*db_, id);
  ASSERT_TRUE(messages);
  EXPECT_EQ(messages->dump(),
            R"([{"role":"user","content":"one"},{"role":"assistant","content":"two"},)"
            R"({"role":"narrator","content":"three"}])");
  // An unknown conversation gives an empty array, not an error.
  EXPECT_EQ(get_messages(*db_, 999'999).value().dump(), "[]");
}

TEST_F(HistoryCommands, MessageForMissingConversationFailsAndStoresNothing) {
  auto added = add_message(*db_, 4242, "user", "lost");
  ASSERT_FALSE(added);
  // The engine's own constraint message comes back unchanged as the error.
  EXPECT_EQ(added.error(), "FOREIGN KEY constraint failed");
  EXPECT_EQ(scalar("SELECT count(*) FROM messages"), 0);
}

TEST_F(HistoryCommands, DeleteCascadesAndIdsAreNeverReused) {
  const int64_t keep = create("keep");
  const int64_t gone = create("gone");
  add(keep, "stays");
  const int64_t last_message = add(gone, "goes");
  ASSERT_TRUE(delete_conversation(*db_, gone));
  EXPECT_EQ(get_messages(*db_, gone).value().dump(), "[]");
  EXPECT_EQ(scalar("SELECT count(*) FROM messages"), 1);
  EXPECT_EQ(ids_of(list_conversations(*db_)), std::vector<int64_t>{keep});

  // AUTOINCREMENT keeps new ids above the largest ever used, even after that row is deleted, so
  // the next id exceeds the deleted one.
  EXPECT_GT(create("next"), gone);
  EXPECT_GT(add(keep, "later"), last_message);
  EXPECT_TRUE(delete_conversation(*db_, 123'456)) << "an unknown id is no failure";
}

// Each query is trimmed and wrapped in % on both sides, then matched against titles and message
// contents; e.g. "a_b" becomes "%a_b%", which matches "axb" inside "100% sure, axb". An empty or
// blank query lists every conversation.
TEST_F(HistoryCommands, SearchFollowsLikeSemantics) {
  const int64_t pasta = create("Pasta recipe");
  add(pasta, "boil the water");
  const int64_t cafe = create("Notes");
  add(cafe, "un café crème");
  const int64_t numbers = create("Numbers");
  add(numbers, "100% sure, axb");

  const struct {
    std::string query;
    std::vector<int64_t> expected;  // newest updated_at first
  } cases[] = {
      {"", {numbers, cafe, pasta}},
      {"   ", {numbers, cafe, pasta}},
      {"  WATER  ", {pasta}},  // trimmed, ASCII case ignored
      {"pasta", {pasta}},      // title matches
      {"CAFÉ", {}},            // accented letters match only exactly
      {"café", {cafe}},
      {"b%w", {pasta}},    // % is any run of characters
      {"a_b", {numbers}},  // _ is any one character
      {"a__b", {}},
      {"0% s", {numbers}},
      {"zzz", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(search(c.query), c.expected) << "query: '" << c.query << "'";
  }
}

TEST_F(HistoryCommands, SearchListsAConversationOnceHoweverManyMatches) {
  const int64_t id = create("apple notes");
  add(id, "apple one");
  add(id, "apple two");
  add(id, "apple three");
  // Three matching messages and a matching title still yield the conversation's id once.
  EXPECT_EQ(search("apple"), std::vector<int64_t>{id});
}

TEST_F(HistoryCommands, OverlongSearchPatternIsTheEnginesError) {
  create("any");
  // The pattern is the query plus two "%": 50,000 bytes still pass.
  EXPECT_TRUE(search_conversations(*db_, std::string(49'998, 'a')));
  // 49,999 bytes make a 50,001-byte pattern, one past the engine's limit; its error text is passed
  // on unchanged.
  auto too_long = search_conversations(*db_, std::string(49'999, 'a'));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), "LIKE or GLOB pattern too complex");
}

// The odd message has a NUL at byte 6 of its 12 bytes and search matches over all 12: a lone NUL,
// a span across it and the text after it are found, and _ stands for the NUL itself.
TEST_F(HistoryCommands, NulCharactersAreMatchedLikeAnyOther) {
  const int64_t plain = create("Plain");
  add(plain, "nothing odd here");
  const int64_t odd = create("Odd");
  // The length argument keeps the NUL and what follows it, which the literal alone would end on.
  add(odd, std::string("before\0after", 12));

  const struct {
    std::string query;
    std::vector<int64_t> expected;
  } cases[] = {
      {std::string(1, '\0'), {odd}},
      {std::string("e\0a", 3), {odd}},
      {"AFTER", {odd}},  // words after a NUL are found
      {"E_A", {odd}},
      {std::string(2, '\0'), {}},
      {"%", {odd, plain}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(search(c.query), c.expected) << "query of " << c.query.size() << " bytes";
  }
  // The pattern's limit counts every byte, NULs included.
  EXPECT_TRUE(search_conversations(*db_, std::string(49'998, '\0')));
  auto too_long = search_conversations(*db_, std::string(49'999, '\0'));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), "LIKE or GLOB pattern too complex");
}

// Where the engine's own LIKE sees the whole of both texts (no NUL in
// them), ours must give the very same answer.
TEST(HistoryLike, AgreesWithTheEnginesOwnLikeOnTextsWithoutNul) {
  // A plain in-memory connection gives the engine's own LIKE answer for each pair;
  // ConnectionCloser closes it however the test ends.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
  std::unique_ptr<sqlite3, ConnectionCloser> engine(raw);
  sqlite3_stmt* statement = nullptr;
  // ?1 is the text and ?2 the pattern, the reverse of like_matches's argument order.
  ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT ?1 LIKE ?2", -1, &statement, nullptr), SQLITE_OK);
  std::unique_ptr<sqlite3_stmt, StatementFinalizer> like(statement);

  // Builds every string of 0 to length symbols level by level: begin and end mark the strings
  // added by the previous level, and only those are extended, so strings pushed during a level are
  // not revisited.
  auto all_up_to = [](const std::vector<std::string>& alphabet, size_t length) {
    std::vector<std::string> out = {""};
    for (size_t begin = 0, n = 0; n < length; ++n) {
      const size_t end = out.size();
      for (size_t i = begin; i < end; ++i)
        for (const auto& c : alphabet) out.push_back(out[i] + c);
      begin = end;
    }
    return out;
  };
  // Two cases of a letter, a two- and a three-byte character, both wildcards.
  auto patterns = all_up_to({"a", "A", "é", "€", "%", "_"}, 4);
  // Six symbols up to length 4 give 1+6+36+216+1296 = 1,555 patterns and five up to length 3 give
  // 156 texts; with four extras each, 1,559 × 160 = 249,440 pairs are compared.
  patterns.insert(patterns.end(), {"%a%a%a%", "_%_%_", "%é_€%", "a%%%%a"});
  auto texts = all_up_to({"a", "A", "é", "€", "b"}, 3);
  texts.insert(texts.end(), {"aAéa€bba", "ééé€€a", "bbbbbbbbbba", "€a€a€a€"});

  int differences = 0;
  for (const auto& pattern : patterns) {
    for (const auto& text : texts) {
      // Reset before rebinding so the statement can step again; SQLITE_STATIC suffices because
      // both strings outlive the step that reads them, and explicit lengths make the engine see
      // every byte.
      sqlite3_reset(like.get());
      sqlite3_bind_text(like.get(), 1, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
      sqlite3_bind_text(like.get(), 2, pattern.data(), static_cast<int>(pattern.size()),
                        SQLITE_STATIC);
      ASSERT_EQ(sqlite3_step(like.get()), SQLITE_ROW);
      const bool engine_says = sqlite3_column_int(like.get(), 0) == 1;
      // Every difference is counted, but only the first ten are reported, to keep the output
      // readable.
      if (like_matches(pattern, text) != engine_says && ++differences <= 10) {
        ADD_FAILURE() << "'" << text << "' LIKE '" << pattern << "': the engine says "
                      << engine_says;
      }
    }
  }
  EXPECT_EQ(differences, 0);
}

// Four threads each add 100 messages to one conversation and list between adds; 400 distinct
// returned ids show that each call got its own id.
TEST_F(HistoryCommands, CommandsFromManyThreadsNeverInterleave) {
  const int64_t id = create("busy");
  constexpr int kThreads = 4, kEach = 100;
  std::vector<std::thread> threads;
  std::mutex ids_mutex;
  std::set<int64_t> ids;
  std::atomic<int> failures = 0;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        auto added = add_message(*db_, id, "user", fmt::format("{}-{}", t, i));
        if (!added) {
          ++failures;
          continue;
        }
        std::lock_guard lock(ids_mutex);
        ids.insert(*added);
        if (!list_conversations(*db_)) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(ids.size(), size_t{kThreads * kEach}) << "each call must get its own message id";
  EXPECT_EQ(get_messages(*db_, id).value().size(), size_t{kThreads * kEach});
}

TEST(HistoryClock, TimesBefore1970AreStoredAsZero) {
  TempFolder folder;
  FakeCredentialStore store;
  OpenOptions options;
  // A clock fixed one day, 86,400 s, before the epoch.
  options.clock = [] {
    return std::chrono::system_clock::time_point(std::chrono::seconds(-86'400));
  };
  auto db = open_database_in(folder.path(), store, options);
  ASSERT_TRUE(db) << db.error();
  auto id = create_conversation(**db, "old");
  ASSERT_TRUE(id);
  ASSERT_TRUE(add_message(**db, *id, "user", "x"));
  // A time before the epoch is stored as 0, so updated_at reads 0.
  EXPECT_EQ(list_conversations(**db).value()[0]["updated_at"], 0);
}

TEST(HistoryClock, NowMillisTruncatesToWholeMilliseconds) {
  using namespace std::chrono;
  // 1,700,000,000 s plus 123,999,999 ns is 1,700,000,000,123.999999 ms; now_millis truncates to
  // ...123 rather than rounding to ...124.
  const auto at = system_clock::time_point(
      duration_cast<system_clock::duration>(seconds(1'700'000'000) + nanoseconds(123'999'999)));
  EXPECT_EQ(now_millis(at), 1'700'000'000'123);
  // A time 1 ns before the epoch also gives 0 rather than a negative value.
  EXPECT_EQ(now_millis(system_clock::time_point(nanoseconds(-1))), 0);
}

}  // namespace
}  // namespace db
