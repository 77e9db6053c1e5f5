/*
 * Runs the history commands on the one shared connection. Each command holds HistoryDb::Access for
 * its whole run, so the mutex lets one command at a time use the connection. A command prepares
 * its statement and binds its values, then either runs it or steps it through collect_rows into
 * ordered JSON. Writing commands bump the write counter, which the idle checkpoint reads. Time
 * stamps come from the HistoryDb's clock, and searches go through prepare_search.
 */
#include "db/history_db.h"

#include "base/text.h"
#include "base/try.h"
#include "db/schema.h"
#include "db/search_index.h"

namespace db {

namespace {

constexpr std::string_view kInsertConversation =
    "INSERT INTO conversations (title, created_at, updated_at) VALUES (?1, ?2, ?3)";
constexpr std::string_view kInsertMessage =
    "INSERT INTO messages (conversation_id, role, content, created_at) VALUES (?1, ?2, ?3, ?4)";
constexpr std::string_view kTouchConversation =
    "UPDATE conversations SET updated_at = ?1 WHERE id = ?2";
constexpr std::string_view kListConversations =
    "SELECT id, title, updated_at FROM conversations ORDER BY updated_at DESC";
constexpr std::string_view kSelectMessages =
    "SELECT role, content FROM messages WHERE conversation_id = ?1 ORDER BY id ASC";
constexpr std::string_view kDeleteConversation = "DELETE FROM conversations WHERE id = ?1";
// Stored in place of a title that is empty or only white space.
constexpr std::string_view kUntitled = "New chat";

// Columns are read by position as id, title and updated_at, so the search statement must return
// the same three columns in this order, since it shares this mapper.
base::Result<OrderedJson> map_conversation_row(Statement& row) {
  auto id = row.column_int64(0);
  if (!id) return base::fail(id.error());
  auto title = row.column_text(1);
  if (!title) return base::fail(title.error());
  auto updated_at = row.column_int64(2);
  if (!updated_at) return base::fail(updated_at.error());
  OrderedJson summary = OrderedJson::object();
  summary["id"] = *id;
  summary["title"] = std::move(*title);
  summary["updated_at"] = *updated_at;
  return summary;
}

base::Result<OrderedJson> map_message_row(Statement& row) {
  auto role = row.column_text(0);
  if (!role) return base::fail(role.error());
  auto content = row.column_text(1);
  if (!content) return base::fail(content.error());
  OrderedJson message = OrderedJson::object();
  message["role"] = std::move(*role);
  message["content"] = std::move(*content);
  return message;
}

// Collects every row before replying: a failure on any row discards the rest.
template <class Mapper>
base::Result<OrderedJson> collect_rows(Statement& statement, Mapper map_row) {
  OrderedJson rows = OrderedJson::array();
  for (;;) {
    auto has_row = statement.step();
    if (!has_row) return base::fail(has_row.error());
    // A false step means the rows have run out, so a query with no rows gives an empty array.
    if (!*has_row) return rows;
    auto value = map_row(statement);
    if (!value) return base::fail(value.error());
    rows.push_back(std::move(*value));
  }
}

}  // namespace

int64_t now_millis(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const auto since_epoch = now.time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  // Whole seconds are split off first, so the milliseconds are cut, not rounded: 1.9999 s gives
  // 1000 + 999 = 1999.
  const auto whole_seconds = duration_cast<seconds>(since_epoch);
  const auto nanos = duration_cast<nanoseconds>(since_epoch - whole_seconds);
  return whole_seconds.count() * 1000 + nanos.count() / 1'000'000;
}

int64_t HistoryDb::now_millis() const {
  return db::now_millis(clock_());
}

base::Result<int64_t> create_conversation(HistoryDb& db, const std::string& title) {
  HistoryDb::Access access(db);
  // Counted before anything runs, so a write that then fails still counts.
  db.count_write();
  const int64_t now = db.now_millis();
  // Only the blank test uses the trimmed text: a non-blank title such as "  Hi " is stored with
  // its spaces.
  const std::string_view stored = base::trim_white_space(title).empty() ? kUntitled : title;
  auto insert = Statement::prepare(access.connection(), kInsertConversation);
  if (!insert) return base::fail(insert.error());
  BASE_TRY(insert->bind(1, stored));
  BASE_TRY(insert->bind(2, now));
  BASE_TRY(insert->bind(3, now));
  BASE_TRY(insert->run());
  // Read while the lock is still held, so no other command's insert can change the last rowid in
  // between.
  return static_cast<int64_t>(sqlite3_last_insert_rowid(access.connection().get()));
}

base::Result<int64_t> add_message(HistoryDb& db, int64_t conversation_id, const std::string& role,
                                  const std::string& content) {
  HistoryDb::Access access(db);
  db.count_write();
  const int64_t now = db.now_millis();
  {
    auto insert = Statement::prepare(access.connection(), kInsertMessage);
    if (!insert) return base::fail(insert.error());
    BASE_TRY(insert->bind(1, conversation_id));
    BASE_TRY(insert->bind(2, role));
    BASE_TRY(insert->bind(3, content));
    BASE_TRY(insert->bind(4, now));
    BASE_TRY(insert->run());
  }
  // The message id is taken right after its insert. The update that follows sets the
  // conversation's updated_at to the same `now`, which moves it to the top of list_conversations.
  const auto message_id =
      static_cast<int64_t>(sqlite3_last_insert_rowid(access.connection().get()));
  auto touch = Statement::prepare(access.connection(), kTouchConversation);
  if (!touch) return base::fail(touch.error());
  BASE_TRY(touch->bind(1, now));
  BASE_TRY(touch->bind(2, conversation_id));
  BASE_TRY(touch->run());
  return message_id;
}

base::Result<OrderedJson> list_conversations(HistoryDb& db) {
  HistoryDb::Access access(db);
  auto select = Statement::prepare(access.connection(), kListConversations);
  if (!select) return base::fail(select.error());
  return collect_rows(*select, map_conversation_row);
}

base::Result<OrderedJson> get_messages(HistoryDb& db, int64_t conversation_id) {
  HistoryDb::Access access(db);
  auto select = Statement::prepare(access.connection(), kSelectMessages);
  if (!select) return base::fail(select.error());
  BASE_TRY(select->bind(1, conversation_id));
  return collect_rows(*select, map_message_row);
}

base::Result<OrderedJson> search_conversations(HistoryDb& db, const std::string& query) {
  // The query's own "%" and "_" keep their LIKE meaning; there is no escape.
  const std::string pattern = "%" + std::string(base::trim_white_space(query)) + "%";
  // The pattern is built before the lock is taken. "  cat " becomes "%cat%", and a blank query
  // becomes "%%", which LIKE matches against any text.
  HistoryDb::Access access(db);
  auto select = prepare_search(access.connection(), pattern);
  if (!select) return base::fail(select.error());
  return collect_rows(*select, map_conversation_row);
}

base::Status delete_conversation(HistoryDb& db, int64_t conversation_id) {
  HistoryDb::Access access(db);
  // Counted as a write even when no row has that id.
  db.count_write();
  auto remove = Statement::prepare(access.connection(), kDeleteConversation);
  if (!remove) return base::fail(remove.error());
  BASE_TRY(remove->bind(1, conversation_id));
  BASE_TRY(remove->run());
  return {};
}

base::Status checkpoint(HistoryDb& db) {
  HistoryDb::Access access(db);
  // The writes since the last pause go into the search index first, so the
  // log is emptied of those pages too; should that fail, the log is still
  // emptied, and searches go on reading those messages directly.
  auto folded = fold_recent_messages(access.connection());
  auto emptied = checkpoint_truncate(access.connection());
  // The truncation runs whatever the fold returned. The fold's failure is reported first; after a
  // good fold, the truncation's own outcome is returned.
  return folded ? emptied : folded;
}

}  // namespace db
