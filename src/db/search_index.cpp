#include "db/search_index.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "base/try.h"
#include "db/like.h"

namespace db {

namespace {

// The index holds no text of its own (content=''): only which messages hold
// each trigram (detail=none), about half the size of the text. What it names
// is a superset of what LIKE matches: a query asks for trigrams anywhere in
// a text, not side by side, and the trigram tokenizer folds the case of all
// of Unicode where LIKE folds only ASCII.
//
// message_search_pending holds the range of ids that a build still has to
// index (one row while a build is unfinished, none after). The triggers
// leave the messages of that range to the build: the index never gets a
// message twice, and is never told to drop one it does not hold.
//
// message_search_recent holds the first id of the messages written since
// the index was last brought up to date (one row, or none): every message
// from that id on is out of the index, every one before it in. A write
// adds its message to that range without touching the index, whose pages
// it would otherwise rewrite in each write's log; searches read the range
// directly, and the range goes into the index when the history is idle, at
// start, or once it holds kMostRecent messages. The range only begins at a
// message with none after it, and only once the build is done, so it never
// overlaps what the index or the build holds.
constexpr std::string_view kCreateTables =
    "CREATE VIRTUAL TABLE message_search USING fts5("
    "content, content='', columnsize=0, detail=none, tokenize='trigram');\n"
    "CREATE TABLE message_search_pending (first_id INTEGER NOT NULL, last_id INTEGER NOT NULL);\n"
    "INSERT INTO message_search_pending "
    "SELECT (SELECT min(id) FROM messages), (SELECT max(id) FROM messages) "
    "WHERE EXISTS (SELECT 1 FROM messages);\n";

constexpr std::string_view kCreateRecent =
    "CREATE TABLE message_search_recent (first_id INTEGER NOT NULL);\n";

// Whether the message with id `{0}` is left out of the index for now.
constexpr std::string_view kLeftOut =
    "(EXISTS (SELECT 1 FROM message_search_pending WHERE {0} BETWEEN first_id AND last_id)\n"
    "     OR EXISTS (SELECT 1 FROM message_search_recent WHERE {0} >= first_id))";

constexpr std::string_view kCreateTriggers =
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
    "END;";

// An index of an earlier version indexed every write at once: it gets the
// recent range and the triggers that use it.
constexpr std::string_view kDropTriggers =
    "DROP TRIGGER IF EXISTS message_search_insert;\n"
    "DROP TRIGGER IF EXISTS message_search_delete;\n"
    "DROP TRIGGER IF EXISTS message_search_update;\n";

constexpr std::string_view kFoldRecent =
    "INSERT INTO message_search (rowid, content)\n"
    "  SELECT m.id, search_text(m.content) FROM message_search_recent r\n"
    "  JOIN messages m ON m.id >= r.first_id;\n"
    "DELETE FROM message_search_recent;";

constexpr std::string_view kIndexStep =
    "INSERT INTO message_search (rowid, content)\n"
    "  SELECT m.id, search_text(m.content) FROM message_search_pending p\n"
    "  JOIN messages m ON m.id BETWEEN p.first_id AND min(p.last_id, p.first_id + {0} - 1);\n"
    "UPDATE message_search_pending SET first_id = first_id + {0};\n"
    "DELETE FROM message_search_pending WHERE first_id > last_id;";

// The messages the index names, and those of the recent range, are tested
// with LIKE one by one; a title is short and is always tested.
constexpr std::string_view kIndexedSearch =
    "SELECT c.id, c.title, c.updated_at FROM conversations c\n"
    "WHERE c.title LIKE ?1 OR c.id IN (\n"
    "  SELECT m.conversation_id FROM messages m\n"
    "  WHERE m.id IN (SELECT rowid FROM message_search WHERE message_search MATCH ?2\n"
    "                 UNION ALL SELECT id FROM messages\n"
    "                 WHERE id >= (SELECT first_id FROM message_search_recent))\n"
    "    AND m.content LIKE ?1)\n"
    "ORDER BY c.updated_at DESC";

// Each conversation's messages are read only up to the first that matches.
constexpr std::string_view kScanSearch =
    "SELECT c.id, c.title, c.updated_at FROM conversations c\n"
    "WHERE c.title LIKE ?1 OR EXISTS (\n"
    "  SELECT 1 FROM messages m WHERE m.conversation_id = c.id AND m.content LIKE ?1)\n"
    "ORDER BY c.updated_at DESC";

// Past this share of all messages the index names, reading the named ones
// one by one costs more than the scan, which stops at a conversation's
// first match.
constexpr int64_t kScanShare = 20;
constexpr int64_t kFewestCandidates = 1'000;

// A longer pattern adds little to narrowing that its first terms have not done.
constexpr size_t kMostTerms = 16;

// The index's text for a message: NUL, at which the tokenizer stops, is read
// as a space; LIKE still sees the NUL.
void search_text_function(sqlite3_context* context, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) != SQLITE_TEXT) {
    sqlite3_result_value(context, argv[0]);
    return;
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  if (!text) {
    sqlite3_result_error_nomem(context);
    return;
  }
  const auto size = static_cast<size_t>(sqlite3_value_bytes(argv[0]));
  if (!std::memchr(text, '\0', size)) {
    sqlite3_result_value(context, argv[0]);
    return;
  }
  std::string spaced(text, size);
  std::replace(spaced.begin(), spaced.end(), '\0', ' ');
  sqlite3_result_text64(context, spaced.data(), spaced.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// The one integer `sql` answers, its parameters bound by `bind`.
base::Result<int64_t> single_integer(
    Connection& connection, std::string_view sql,
    const std::function<base::Status(Statement&)>& bind = [](Statement&) {
      return base::Status{};
    }) {
  BASE_TRY(statement, Statement::prepare(connection, sql));
  BASE_TRY(bind(*statement));
  BASE_TRY(row, statement->step());
  if (!*row) return base::fail("no row");
  return statement->column_int64(0);
}

base::Result<bool> table_exists(Connection& connection, std::string_view name) {
  BASE_TRY(found,
           single_integer(connection,
                          "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1",
                          [&](Statement& count) { return count.bind(1, std::string(name)); }));
  return *found > 0;
}

base::Result<bool> index_exists(Connection& connection) {
  return table_exists(connection, "message_search");
}

base::Result<bool> index_complete(Connection& connection) {
  auto exists = index_exists(connection);
  if (!exists || !*exists) return exists;
  BASE_TRY(pending, single_integer(connection, "SELECT count(*) FROM message_search_pending"));
  return *pending == 0;
}

// Runs `sql` as a transaction of its own; `before_commit` is told when all
// of it is written.
base::Status run_transaction(
    Connection& connection, std::string_view sql,
    const std::function<void()>& before_commit = [] {}) {
  BASE_TRY(run_batch(connection, "BEGIN IMMEDIATE"));
  auto written = run_batch(connection, sql);
  if (written) {
    before_commit();
    written = run_batch(connection, "COMMIT");
  }
  if (!written) (void)run_batch(connection, "ROLLBACK");
  return written;
}

// Where one character begins after another, as LIKE reads them.
std::vector<size_t> run_characters(std::string_view run) {
  std::vector<size_t> starts;
  for (size_t pos = 0; pos < run.size(); pos += like_char_length(run, pos)) starts.push_back(pos);
  starts.push_back(run.size());
  return starts;
}

// Trigrams that together cover the run, side by side, the last one flush
// with its end.
void add_trigrams(std::string_view run, std::vector<std::string_view>& terms) {
  const std::vector<size_t> starts = run_characters(run);
  const size_t characters = starts.size() - 1;
  if (characters < 3) return;
  auto add = [&](size_t first) {
    const auto term = run.substr(starts[first], starts[first + 3] - starts[first]);
    if (std::find(terms.begin(), terms.end(), term) == terms.end()) terms.push_back(term);
  };
  for (size_t first = 0; first + 3 <= characters; first += 3) add(first);
  if (characters % 3 != 0) add(characters - 3);
}

std::string quoted(std::string_view term) {
  std::string out = "\"";
  for (char c : term) {
    out.push_back(c);
    if (c == '"') out.push_back('"');
  }
  out.push_back('"');
  return out;
}

}  // namespace

base::Status install_search_text(Connection& connection) {
  const int rc = sqlite3_create_function_v2(
      connection.get(), "search_text", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
      nullptr, search_text_function, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return base::fail(connection.error_text());
  return {};
}

base::Status build_search_index(Connection& connection, const IndexBuildObserver& observer) {
  const auto tell = [&observer](IndexBuildPoint point) {
    if (observer) observer(point);
  };
  const std::string triggers =
      fmt::format(kCreateTriggers, kMostRecent, fmt::format(kLeftOut, "new.id"),
                  fmt::format(kLeftOut, "old.id"));
  BASE_TRY(exists, index_exists(connection));
  if (!*exists) {
    const std::string create = fmt::format("{}{}{}", kCreateTables, kCreateRecent, triggers);
    BASE_TRY(run_transaction(connection, create));
    tell(IndexBuildPoint::Created);
  } else {
    BASE_TRY(recent, table_exists(connection, "message_search_recent"));
    if (!*recent) {
      const std::string upgrade = fmt::format("{}{}{}", kCreateRecent, kDropTriggers, triggers);
      BASE_TRY(run_transaction(connection, upgrade));
    }
  }
  const std::string step = fmt::format(kIndexStep, kIndexBuildStep);
  for (;;) {
    BASE_TRY(complete, index_complete(connection));
    if (*complete) break;
    BASE_TRY(run_transaction(connection, step, [&] { tell(IndexBuildPoint::StepWritten); }));
    tell(IndexBuildPoint::StepCommitted);
  }
  return fold_recent_messages(connection, observer);
}

base::Status fold_recent_messages(Connection& connection, const IndexBuildObserver& observer) {
  BASE_TRY(recent, table_exists(connection, "message_search_recent"));
  if (!*recent) return {};
  BASE_TRY(held, single_integer(connection, "SELECT count(*) FROM message_search_recent"));
  if (*held == 0) return {};
  return run_transaction(connection, kFoldRecent, [&] {
    if (observer) observer(IndexBuildPoint::RecentWritten);
  });
}

std::string index_query(std::string_view pattern) {
  std::vector<std::string_view> terms;
  size_t run_start = 0;
  for (size_t pos = 0; pos <= pattern.size();) {
    // A NUL ends a run too: the index reads it as a space.
    if (pos == pattern.size() || pattern[pos] == '%' || pattern[pos] == '_' ||
        pattern[pos] == '\0') {
      add_trigrams(pattern.substr(run_start, pos - run_start), terms);
      run_start = ++pos;
      continue;
    }
    pos += like_char_length(pattern, pos);
  }
  if (terms.size() > kMostTerms) {
    std::vector<std::string_view> spread;
    for (size_t i = 0; i < kMostTerms; ++i) spread.push_back(terms[i * terms.size() / kMostTerms]);
    terms = std::move(spread);
  }
  std::string query;
  for (const auto& term : terms) {
    if (!query.empty()) query += " AND ";
    query += quoted(term);
  }
  return query;
}

base::Result<SearchPlan> plan_search(Connection& connection, const std::string& pattern) {
  std::string query = index_query(pattern);
  if (query.empty()) return SearchPlan{kScanSearch, {}};
  BASE_TRY(complete, index_complete(connection));
  if (!*complete) return SearchPlan{kScanSearch, {}};
  BASE_TRY(messages, single_integer(connection, "SELECT coalesce(max(id), 0) FROM messages"));
  const int64_t limit = std::max(kFewestCandidates, *messages / kScanShare);
  BASE_TRY(candidates,
           single_integer(connection, kCountCandidates, [&](Statement& count) -> base::Status {
             BASE_TRY(count.bind(1, query));
             return count.bind(2, limit);
           }));
  if (*candidates >= limit) return SearchPlan{kScanSearch, {}};
  return SearchPlan{kIndexedSearch, std::move(query)};
}

base::Result<Statement> prepare_search(Connection& connection, const std::string& pattern) {
  BASE_TRY(plan, plan_search(connection, pattern));
  BASE_TRY(search, Statement::prepare(connection, plan->statement));
  BASE_TRY(search->bind(1, pattern));
  if (!plan->index_query.empty()) BASE_TRY(search->bind(2, plan->index_query));
  return search;
}

}  // namespace db
