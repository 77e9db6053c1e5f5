#include "db/search_index.h"

#include <algorithm>
#include <cstring>
#include <memory>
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
// What it holds for a message is the message's text with two sentinels after
// it (kIndexedText), so that every character of every text begins a
// trigram, the last two and those of a text shorter than three characters
// too: a run of one or two characters is found through the trigrams that
// begin with it. The tokenizer keeps U+0001 as it is (it stops only at NUL);
// a text that holds the sentinel itself only has the index name a message
// that LIKE then turns down.
//
// message_search_format holds the version of that text (one row); an index
// without it holds the bare text. Being contentless, the index can drop a
// message only when told the very text it was given, so it is only ever
// written with the text of its own version: the triggers, which live in the
// file, hold the text's expression, and an index of an earlier version is
// replaced as a whole, never written with this version's text.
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
    "WHERE EXISTS (SELECT 1 FROM messages);\n"
    "CREATE TABLE message_search_recent (first_id INTEGER NOT NULL);\n"
    "CREATE TABLE message_search_format (version INTEGER NOT NULL);\n"
    "INSERT INTO message_search_format (version) VALUES ({0});\n";

// The version of what the index holds for a message (see above); an index
// without message_search_format is of version 1.
constexpr int64_t kIndexFormat = 2;

// The message's text, `{}` its column, as the index holds it. The sentinels
// here and in kSentinels must be the same.
constexpr std::string_view kIndexedText = "search_text({}) || char(1, 1)";
constexpr std::string_view kSentinels = "\x01\x01";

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
    "  INSERT INTO message_search (rowid, content) SELECT new.id, {new_text}\n"
    "    WHERE NOT {new_left_out};\n"
    "  INSERT INTO message_search (rowid, content) SELECT m.id, {recent_text}\n"
    "    FROM message_search_recent r JOIN messages m ON m.id >= r.first_id\n"
    "    WHERE new.id - r.first_id + 1 >= {most_recent};\n"
    "  DELETE FROM message_search_recent WHERE new.id - first_id + 1 >= {most_recent};\n"
    "END;\n"
    "CREATE TRIGGER message_search_delete AFTER DELETE ON messages BEGIN\n"
    "  INSERT INTO message_search (message_search, rowid, content)\n"
    "    SELECT 'delete', old.id, {old_text} WHERE NOT {old_left_out};\n"
    "END;\n"
    "CREATE TRIGGER message_search_update AFTER UPDATE OF id, content ON messages BEGIN\n"
    "  INSERT INTO message_search (message_search, rowid, content)\n"
    "    SELECT 'delete', old.id, {old_text} WHERE NOT {old_left_out};\n"
    "  INSERT INTO message_search (rowid, content) SELECT new.id, {new_text}\n"
    "    WHERE NOT {new_left_out};\n"
    "END;";

// Everything of an index of an earlier version, whichever tables it had.
constexpr std::string_view kDropIndex =
    "DROP TRIGGER IF EXISTS message_search_insert;\n"
    "DROP TRIGGER IF EXISTS message_search_delete;\n"
    "DROP TRIGGER IF EXISTS message_search_update;\n"
    "DROP TABLE IF EXISTS message_search;\n"
    "DROP TABLE IF EXISTS message_search_pending;\n"
    "DROP TABLE IF EXISTS message_search_recent;\n"
    "DROP TABLE IF EXISTS message_search_format;\n";

constexpr std::string_view kFoldRecent =
    "INSERT INTO message_search (rowid, content)\n"
    "  SELECT m.id, {0} FROM message_search_recent r\n"
    "  JOIN messages m ON m.id >= r.first_id;\n"
    "DELETE FROM message_search_recent;";

constexpr std::string_view kIndexStep =
    "INSERT INTO message_search (rowid, content)\n"
    "  SELECT m.id, {1} FROM message_search_pending p\n"
    "  JOIN messages m ON m.id BETWEEN p.first_id AND min(p.last_id, p.first_id + {0} - 1);\n"
    "UPDATE message_search_pending SET first_id = first_id + {0};\n"
    "DELETE FROM message_search_pending WHERE first_id > last_id;";

// The index's terms, for the trigrams that begin with a run of one or two
// characters. Of the kinds of vocabulary table only this one hands out a
// term without reading all of the term's list of messages first: the term
// after each one found is sought on its own, so listing them reads a few
// pages per term however many messages hold it. In the temp schema, which
// lives in memory: the file is not written.
constexpr std::string_view kCreateTerms =
    "CREATE VIRTUAL TABLE IF NOT EXISTS temp.message_search_terms "
    "USING fts5vocab(main, message_search, instance)";
constexpr std::string_view kNextTerm =
    "SELECT term FROM temp.message_search_terms WHERE term >= ?1 AND term < ?2 LIMIT 1";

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

// When no message in the index can match: the titles and the recent range.
constexpr std::string_view kRecentSearch =
    "SELECT c.id, c.title, c.updated_at FROM conversations c\n"
    "WHERE c.title LIKE ?1 OR c.id IN (\n"
    "  SELECT m.conversation_id FROM messages m\n"
    "  WHERE m.id >= (SELECT first_id FROM message_search_recent) AND m.content LIKE ?1)\n"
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

// 0 when the history has no index.
base::Result<int64_t> index_format(Connection& connection) {
  BASE_TRY(exists, table_exists(connection, "message_search"));
  if (!*exists) return 0;
  BASE_TRY(marked, table_exists(connection, "message_search_format"));
  if (!*marked) return 1;
  return single_integer(connection, "SELECT coalesce(max(version), 1) FROM message_search_format");
}

base::Result<bool> index_complete(Connection& connection) {
  BASE_TRY(pending, single_integer(connection, "SELECT count(*) FROM message_search_pending"));
  return *pending == 0;
}

// Searches use only a complete index of this version: one of another
// version, which a failed replacement leaves, holds other texts.
base::Result<bool> index_serves(Connection& connection) {
  BASE_TRY(format, index_format(connection));
  if (*format != kIndexFormat) return false;
  return index_complete(connection);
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

// Calls `each` with every run of literal characters in `pattern`. A NUL
// ends a run too: the index reads it as a space.
template <class Each>
void for_each_run(std::string_view pattern, Each each) {
  size_t run_start = 0;
  for (size_t pos = 0; pos <= pattern.size();) {
    if (pos == pattern.size() || pattern[pos] == '%' || pattern[pos] == '_' ||
        pattern[pos] == '\0') {
      each(pattern.substr(run_start, pos - run_start));
      run_start = ++pos;
      continue;
    }
    pos += like_char_length(pattern, pos);
  }
}

// Where one character begins after another, as LIKE reads them.
std::vector<size_t> run_characters(std::string_view run) {
  std::vector<size_t> starts;
  for (size_t pos = 0; pos < run.size(); pos += like_char_length(run, pos)) starts.push_back(pos);
  starts.push_back(run.size());
  return starts;
}

size_t character_count(std::string_view run) {
  return run_characters(run).size() - 1;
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

// The first of the pattern's runs with the most characters.
std::string_view longest_run(std::string_view pattern) {
  std::string_view longest;
  size_t most = 0;
  for_each_run(pattern, [&](std::string_view run) {
    if (const size_t characters = character_count(run); characters > most) {
      longest = run;
      most = characters;
    }
  });
  return longest;
}

// A term as a phrase of the full-text query language.
std::string phrase(std::string_view term) {
  std::string out = "\"";
  for (char c : term) {
    out.push_back(c);
    if (c == '"') out.push_back('"');
  }
  out.push_back('"');
  return out;
}

// A run of one or two characters as the index holds it at the start of a
// trigram: the first trigram the index's own tokenizer makes of the run and
// the sentinels, without them. So the run is folded exactly as the index's
// texts were, Unicode's case folding and the reading of bytes that are no
// UTF-8 included. Empty when the tokenizer gives no such trigram.
base::Result<std::string> indexed_prefix(Connection& connection, std::string_view run) {
  fts5_api* api = nullptr;
  {
    BASE_TRY(lookup, Statement::prepare(connection, "SELECT fts5(?1)"));
    BASE_TRY(lookup->bind_pointer(1, &api, "fts5_api_ptr"));
    BASE_TRY(lookup->run());
  }
  void* context = nullptr;
  fts5_tokenizer methods{};
  if (!api || api->xFindTokenizer(api, "trigram", &context, &methods) != SQLITE_OK)
    return base::fail("the full-text engine has no trigram tokenizer");
  Fts5Tokenizer* created = nullptr;
  if (methods.xCreate(context, nullptr, 0, &created) != SQLITE_OK)
    return base::fail("the trigram tokenizer could not be made");
  const std::unique_ptr<Fts5Tokenizer, void (*)(Fts5Tokenizer*)> tokenizer(created,
                                                                           methods.xDelete);

  const std::string text = std::string(run) + std::string(kSentinels);
  std::string first;
  const auto keep_first = [](void* out, int, const char* token, int size, int, int) {
    auto& kept = *static_cast<std::string*>(out);
    if (kept.empty()) kept.assign(token, static_cast<size_t>(size));
    return SQLITE_OK;
  };
  if (methods.xTokenize(tokenizer.get(), &first, FTS5_TOKENIZE_DOCUMENT, text.data(),
                        static_cast<int>(text.size()), keep_first) != SQLITE_OK)
    return base::fail("the trigram tokenizer failed");
  const size_t sentinels = 3 - character_count(run);
  if (first.size() <= sentinels || !first.ends_with(kSentinels.substr(0, sentinels))) return {};
  first.resize(first.size() - sentinels);
  return first;
}

// The least text after every text that begins with `prefix`. The
// tokenizer writes UTF-8, in which no byte is 0xFF.
std::string after_prefix(std::string prefix) {
  prefix.back() = static_cast<char>(prefix.back() + 1);
  return prefix;
}

// The index's terms that begin with `prefix`, in order, up to `most` + 1 of
// them: more than `most` tells that there are too many.
base::Result<std::vector<std::string>> terms_beginning(Connection& connection,
                                                       const std::string& prefix, size_t most) {
  BASE_TRY(run_batch(connection, kCreateTerms));
  BASE_TRY(next, Statement::prepare(connection, kNextTerm));
  BASE_TRY(next->bind(2, after_prefix(prefix)));
  std::vector<std::string> terms;
  std::string from = prefix;
  while (terms.size() <= most) {
    BASE_TRY(next->bind(1, from));
    BASE_TRY(row, next->step());
    if (!*row) break;
    BASE_TRY(term, next->column_text(0));
    next->reset();
    // Every term is three characters: none begins with another.
    from = after_prefix(*term);
    terms.push_back(std::move(*term));
  }
  return terms;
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
  BASE_TRY(format, index_format(connection));
  // A later version's index is its own: its triggers keep it in step, and
  // searches here read every message.
  if (*format > kIndexFormat) return {};
  if (*format < kIndexFormat) {
    const std::string create =
        fmt::format("{}{}", fmt::format(kCreateTables, kIndexFormat),
                    fmt::format(kCreateTriggers, fmt::arg("most_recent", kMostRecent),
                                fmt::arg("new_left_out", fmt::format(kLeftOut, "new.id")),
                                fmt::arg("old_left_out", fmt::format(kLeftOut, "old.id")),
                                fmt::arg("new_text", fmt::format(kIndexedText, "new.content")),
                                fmt::arg("old_text", fmt::format(kIndexedText, "old.content")),
                                fmt::arg("recent_text", fmt::format(kIndexedText, "m.content"))));
    if (*format == 0) {
      BASE_TRY(run_transaction(connection, create));
    } else {
      // One transaction: a crash leaves either the earlier index, whole,
      // or this one with every message still to index.
      BASE_TRY(run_transaction(connection, fmt::format("{}{}", kDropIndex, create),
                               [&] { tell(IndexBuildPoint::Replacing); }));
    }
    tell(IndexBuildPoint::Created);
  }
  const std::string step =
      fmt::format(kIndexStep, kIndexBuildStep, fmt::format(kIndexedText, "m.content"));
  for (;;) {
    BASE_TRY(complete, index_complete(connection));
    if (*complete) break;
    BASE_TRY(run_transaction(connection, step, [&] { tell(IndexBuildPoint::StepWritten); }));
    tell(IndexBuildPoint::StepCommitted);
  }
  return fold_recent_messages(connection, observer);
}

base::Status fold_recent_messages(Connection& connection, const IndexBuildObserver& observer) {
  // An index of another version is left to its own triggers, which fold
  // the range every kMostRecent messages.
  BASE_TRY(format, index_format(connection));
  if (*format != kIndexFormat) return {};
  BASE_TRY(held, single_integer(connection, "SELECT count(*) FROM message_search_recent"));
  if (*held == 0) return {};
  return run_transaction(connection,
                         fmt::format(kFoldRecent, fmt::format(kIndexedText, "m.content")), [&] {
                           if (observer) observer(IndexBuildPoint::RecentWritten);
                         });
}

std::string index_query(std::string_view pattern) {
  std::vector<std::string_view> terms;
  for_each_run(pattern, [&](std::string_view run) { add_trigrams(run, terms); });
  if (terms.size() > kMostTerms) {
    std::vector<std::string_view> spread;
    for (size_t i = 0; i < kMostTerms; ++i) spread.push_back(terms[i * terms.size() / kMostTerms]);
    terms = std::move(spread);
  }
  std::string query;
  for (const auto& term : terms) {
    if (!query.empty()) query += " AND ";
    query += phrase(term);
  }
  return query;
}

int64_t most_prefix_terms(int64_t messages) {
  return std::max(kFewestPrefixTerms, messages / kMessagesPerPrefixTerm);
}

base::Result<SearchPlan> plan_search(Connection& connection, const std::string& pattern) {
  const SearchPlan scan{kScanSearch, {}};
  std::string query = index_query(pattern);
  const std::string_view run = query.empty() ? longest_run(pattern) : std::string_view();
  if (query.empty() && run.empty()) return scan;
  BASE_TRY(serves, index_serves(connection));
  if (!*serves) return scan;
  BASE_TRY(messages, single_integer(connection, "SELECT coalesce(max(id), 0) FROM messages"));
  if (query.empty()) {
    // Any of the trigrams that begin with the run: with the sentinels,
    // every place a text holds the run begins one.
    BASE_TRY(prefix, indexed_prefix(connection, run));
    if (prefix->empty()) return scan;
    const auto most = static_cast<size_t>(most_prefix_terms(*messages));
    BASE_TRY(terms, terms_beginning(connection, *prefix, most));
    if (terms->size() > most) return scan;
    if (terms->empty()) return SearchPlan{kRecentSearch, {}};
    for (const auto& term : *terms) {
      if (!query.empty()) query += " OR ";
      query += phrase(term);
    }
  }
  const int64_t limit = std::max(kFewestCandidates, *messages / kScanShare);
  BASE_TRY(candidates,
           single_integer(connection, kCountCandidates, [&](Statement& count) -> base::Status {
             BASE_TRY(count.bind(1, query));
             return count.bind(2, limit);
           }));
  if (*candidates >= limit) return scan;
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
