/*
 * Helpers shared by the history tests: opening keyed or plain histories, filling them, dumping
 * them as comparable text, and probing the search index. Several take a HistoryDb::Access for the
 * length of one call to reach the raw connection and run SQL beside the library's own calls.
 * expect_index_in_step uses search_index_complete, index_candidates, last_trigram_query and
 * index_query: it reads every message and the start of the recent range, then checks each
 * message's queries against the ids the index returns. Most helpers report problems as gtest
 * failures instead of return values.
 */
#include "db_test_support.h"

#include "base/text.h"
#include "db/like.h"
#include "db/search_index.h"

#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>

namespace db::testing {

// The fixture's stepping clock goes in through the options, so every reading moves one
// millisecond. A failed open stops the test before its body.
void HistoryTest::SetUp() {
  OpenOptions options;
  options.clock = clock_.clock();
  auto opened = open_database_in(folder_.path(), store_, options);
  ASSERT_TRUE(opened) << opened.error();
  db_ = *opened;
}

int64_t HistoryTest::create(const std::string& title) {
  auto id = create_conversation(*db_, title);
  EXPECT_TRUE(id) << id.error();
  // -1 after a recorded failure.
  return id.value_or(-1);
}

int64_t HistoryTest::add(int64_t conversation, const std::string& content,
                         const std::string& role) {
  auto id = add_message(*db_, conversation, role, content);
  EXPECT_TRUE(id) << id.error();
  // -1 after a recorded failure.
  return id.value_or(-1);
}

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as "".
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool contains_bytes(const std::filesystem::path& path, std::string_view needle) {
  return read_bytes(path).find(needle) != std::string::npos;
}

// No key batch runs, so the file stays plain. A failed open gives nullptr; a schema failure is
// recorded and the history is still returned.
std::shared_ptr<HistoryDb> open_plain_history(const std::filesystem::path& file) {
  auto connection = open_connection(file);
  EXPECT_TRUE(connection) << connection.error();
  if (!connection) return nullptr;
  auto schema = init_schema(*connection);
  EXPECT_TRUE(schema) << schema.error();
  return std::make_shared<HistoryDb>(std::move(*connection));
}

std::string dump_history(HistoryDb& db) {
  auto list = list_conversations(db);
  if (!list) return "error: " + list.error();
  // By id: equal update times have no fixed order in the list.
  std::vector<OrderedJson> rows(list->begin(), list->end());
  // Ids are compared as JSON values.
  std::sort(rows.begin(), rows.end(),
            [](const auto& a, const auto& b) { return a["id"] < b["id"]; });
  std::string out;
  for (const auto& conversation : rows) {
    auto messages = get_messages(db, conversation["id"].get<int64_t>());
    // A conversation whose messages cannot be read gets the error text in their place.
    out += conversation.dump() + " " + (messages ? messages->dump() : messages.error()) + "\n";
  }
  return out;
}

OpenRun open_with_log(const std::filesystem::path& folder, platform::CredentialStore& store,
                      OpenOptions options) {
  OpenRun run;
  // The lambda holds `run` by reference and appends each log line the open writes.
  options.log = [&run](std::string_view line) { run.log.emplace_back(line); };
  run.db = open_database_in(folder, store, std::move(options));
  return run;
}

void fill_history(HistoryDb& db, int conversations, std::string_view marker) {
  for (int i = 0; i < conversations; ++i) {
    // Conversation i is titled "chat i"; with i = 0 and the default marker, its messages are
    // "question 0 body" and "answer 0 body".
    auto id = create_conversation(db, fmt::format("chat {}", i));
    ASSERT_TRUE(id) << id.error();
    ASSERT_TRUE(add_message(db, *id, "user", fmt::format("question {} {}", i, marker)));
    ASSERT_TRUE(add_message(db, *id, "assistant", fmt::format("answer {} {}", i, marker)));
  }
}

std::shared_ptr<HistoryDb> open_without_index(const std::filesystem::path& file,
                                              std::string_view hex_key) {
  auto connection = open_connection(file);
  EXPECT_TRUE(connection) << connection.error();
  if (!connection) return nullptr;
  // The key batch runs before the schema batch, so the schema is written encrypted.
  auto keyed = run_batch(*connection, key_batch(hex_key));
  EXPECT_TRUE(keyed) << keyed.error();
  auto schema = init_schema(*connection);
  EXPECT_TRUE(schema) << schema.error();
  return std::make_shared<HistoryDb>(std::move(*connection));
}

void fill_history_a_build_step_apart(HistoryDb& db, int conversations) {
  // The Access is held for the whole fill, and every row is inserted with explicit ids and times,
  // bypassing the library's clock.
  HistoryDb::Access access(db);
  for (int c = 1; c <= conversations; ++c) {
    ASSERT_TRUE(run_batch(access.connection(),
                          fmt::format("INSERT INTO conversations (id, title, created_at, "
                                      "updated_at) VALUES ({0}, 'chat {0}', {0}, {0})",
                                      c)));
    for (int m = 1; m <= 2; ++m) {
      // Message m of conversation c gets id (c - 1) * kIndexBuildStep + m, so with a step S
      // conversation 1 holds ids 1 and 2 and conversation 2 holds S + 1 and S + 2; created_at is
      // c.
      ASSERT_TRUE(run_batch(
          access.connection(),
          fmt::format("INSERT INTO messages (id, conversation_id, role, content, created_at) "
                      "VALUES ({}, {}, 'user', 'kept {}-{}', {})",
                      (c - 1) * kIndexBuildStep + m, c, c, m, c)));
    }
  }
}

// The insert trigger opens a recent range at a new message only when no range exists and no
// message has a higher id. It indexes a message only when it lies outside the pending and recent
// ranges. Once a range spans kMostRecent ids, it indexes every message from its start and drops
// it. The delete and update triggers remove index entries only for ids outside those ranges, and
// the last statement indexes every existing message.
void build_earlier_index(HistoryDb& db) {
  // That version's SQL, as it wrote it.
  constexpr std::string_view kLeftOut =
      "(EXISTS (SELECT 1 FROM message_search_pending WHERE {0} BETWEEN first_id AND last_id)\n"
      "     OR EXISTS (SELECT 1 FROM message_search_recent WHERE {0} >= first_id))";
  constexpr std::string_view kCreate =
      "CREATE VIRTUAL TABLE message_search USING fts5("
      "content, content='', columnsize=0, detail=none, tokenize='trigram');\n"
      "CREATE TABLE message_search_pending (first_id INTEGER NOT NULL, last_id INTEGER NOT NULL);\n"
      "CREATE TABLE message_search_recent (first_id INTEGER NOT NULL);\n"
      "CREATE TRIGGER message_search_insert AFTER INSERT ON messages BEGIN\n"
      "  INSERT INTO message_search_recent (first_id) SELECT new.id\n"
      "    WHERE NOT EXISTS (SELECT 1 FROM message_search_recent)\n"
      "      AND NOT EXISTS (SELECT 1 FROM message_search_pending)\n"
      "      AND NOT EXISTS (SELECT 1 FROM messages WHERE id > new.id);\n"
      "  INSERT INTO message_search (rowid, content) SELECT new.id, search_text(new.content)\n"
      "    WHERE NOT {1};\n"
      "  INSERT INTO message_search (rowid, content) SELECT m.id, search_text(m.content)\n"
      "    FROM message_search_recent r JOIN messages m ON m.id >= r.first_id\n"
      "    WHERE new.id - r.first_id + 1 >= {0};\n"
      "  DELETE FROM message_search_recent WHERE new.id - first_id + 1 >= {0};\n"
      "END;\n"
      "CREATE TRIGGER message_search_delete AFTER DELETE ON messages BEGIN\n"
      "  INSERT INTO message_search (message_search, rowid, content)\n"
      "    SELECT 'delete', old.id, search_text(old.content) WHERE NOT {2};\n"
      "END;\n"
      "CREATE TRIGGER message_search_update AFTER UPDATE OF id, content ON messages BEGIN\n"
      "  INSERT INTO message_search (message_search, rowid, content)\n"
      "    SELECT 'delete', old.id, search_text(old.content) WHERE NOT {2};\n"
      "  INSERT INTO message_search (rowid, content) SELECT new.id, search_text(new.content)\n"
      "    WHERE NOT {1};\n"
      "END;\n"
      "INSERT INTO message_search (rowid, content) SELECT id, search_text(content) FROM messages;";
  HistoryDb::Access access(db);
  // {0} is the window size, while {1} and {2} are the range test written for new.id and for
  // old.id.
  auto built = run_batch(access.connection(),
                         fmt::format(kCreate, kMostRecent, fmt::format(kLeftOut, "new.id"),
                                     fmt::format(kLeftOut, "old.id")));
  ASSERT_TRUE(built) << built.error();
}

std::string last_trigram_query(std::string_view content) {
  std::vector<size_t> starts;
  // Records the byte offset where each character starts. For "abc" the offsets are 0, 1 and 2, so
  // the last two characters "bc" are taken and one 0x01 is appended; "x" becomes "x" and two 0x01.
  for (size_t pos = 0; pos < content.size(); pos += like_char_length(content, pos))
    starts.push_back(pos);
  if (starts.empty()) return {};
  const size_t characters = std::min<size_t>(starts.size(), 2);
  // As search_text gives it to the index: NUL read as a space.
  std::string trigram(content.substr(starts[starts.size() - characters]));
  std::replace(trigram.begin(), trigram.end(), '\0', ' ');
  trigram.append(3 - characters, '\x01');
  std::string query = "\"";
  // Each quote is doubled inside the quoted FTS5 string.
  for (char c : trigram) query += c == '"' ? std::string("\"\"") : std::string(1, c);
  return query + "\"";
}

base::Result<OrderedJson> scan_search(HistoryDb& db, const std::string& query) {
  HistoryDb::Access access(db);
  auto scan = Statement::prepare(access.connection(), kSearchStatement);
  if (!scan) return base::fail(scan.error());
  // The query is trimmed and wrapped in wildcards: " cat " becomes "%cat%".
  if (auto bound = scan->bind(1, "%" + std::string(base::trim_white_space(query)) + "%"); !bound)
    return base::fail(bound.error());
  OrderedJson rows = OrderedJson::array();
  for (;;) {
    auto row = scan->step();
    if (!row) return base::fail(row.error());
    if (!*row) return rows;
    OrderedJson summary = OrderedJson::object();
    // Unreadable columns become -1 or "".
    summary["id"] = scan->column_int64(0).value_or(-1);
    summary["title"] = scan->column_text(1).value_or("");
    summary["updated_at"] = scan->column_int64(2).value_or(-1);
    rows.push_back(std::move(summary));
  }
}

std::vector<int64_t> index_candidates(HistoryDb& db, const std::string& query) {
  HistoryDb::Access access(db);
  auto select = Statement::prepare(
      access.connection(),
      "SELECT rowid FROM message_search WHERE message_search MATCH ?1 ORDER BY rowid");
  EXPECT_TRUE(select) << select.error();
  if (!select) return {};
  EXPECT_TRUE(select->bind(1, query));
  std::vector<int64_t> ids;
  while (select->step().value_or(false)) ids.push_back(select->column_int64(0).value_or(-1));
  return ids;
}

bool search_index_complete(HistoryDb& db) {
  HistoryDb::Access access(db);
  auto tables = Statement::prepare(access.connection(),
                                   "SELECT count(*) FROM sqlite_master WHERE name IN "
                                   "('message_search', 'message_search_pending')");
  // Both tables must exist, so the count must be exactly 2.
  if (!tables || !tables->step().value_or(false) || tables->column_int64(0).value_or(0) != 2)
    return false;
  auto pending =
      Statement::prepare(access.connection(), "SELECT count(*) FROM message_search_pending");
  // Complete only when no pending range is left; any failed step or unreadable count gives false.
  return pending && pending->step().value_or(false) && pending->column_int64(0).value_or(-1) == 0;
}

void expect_index_in_step(HistoryDb& db) {
  ASSERT_TRUE(search_index_complete(db));
  std::vector<std::pair<int64_t, std::string>> messages;
  // With no recent range, first_recent stays at the maximum, so every message is expected in the
  // index.
  int64_t first_recent = std::numeric_limits<int64_t>::max();
  {
    HistoryDb::Access access(db);
    // The index's own structure (its segments and their lists of messages).
    auto checked =
        run_batch(access.connection(),
                  "INSERT INTO message_search (message_search) VALUES ('integrity-check')");
    EXPECT_TRUE(checked) << checked.error();
    auto select = Statement::prepare(access.connection(), "SELECT id, content FROM messages");
    ASSERT_TRUE(select) << select.error();
    while (select->step().value_or(false))
      messages.emplace_back(select->column_int64(0).value_or(-1),
                            select->column_text(1).value_or(""));
    // The recent messages, which searches read directly, are out of it.
    auto recent =
        Statement::prepare(access.connection(), "SELECT first_id FROM message_search_recent");
    ASSERT_TRUE(recent) << recent.error();
    // Only the first row is read: one recent range at most.
    if (recent->step().value_or(false)) first_recent = recent->column_int64(0).value_or(-1);
  }
  for (const auto& [id, content] : messages) {
    for (const std::string& query :
         {index_query("%" + content + "%"), last_trigram_query(content)}) {
      if (query.empty()) continue;
      const auto named = index_candidates(db, query);
      const bool indexed = std::binary_search(named.begin(), named.end(), id);
      // Messages at or after the start of the recent range must be absent from the index, and
      // every earlier one must be present.
      if (id >= first_recent)
        EXPECT_FALSE(indexed) << "recent message " << id << " is in the index too: " << query;
      else
        EXPECT_TRUE(indexed) << "message " << id << " is missing from the index: " << query;
    }
  }
}

}  // namespace db::testing
