// Times the history commands on a large history, ours (the encrypted file
// with its search index) beside plain SQLite: the system's libsqlite3,
// loaded at run time so that no build of ours links it, running the plain
// design's statements (one scan of every message per search, the engine's
// own LIKE) on the same rows with the same settings, in the same run, the
// sides taking turns. The same plain file with the same index added,
// searched by the same statements as ours, is printed beside (no target).
//
//   lumvo_bench_db [--quick | --messages <n>]
//
// By default it runs at 200,000 and at 1,000,000 messages (20 per
// conversation), where the history outgrows the page cache; --quick runs
// 20,000 for smoke runs. Prints PASS/FAIL against the targets and exits 1 on
// a miss. It runs itself as `lumvo_bench_db --cold-search <ours|plain>
// <folder> [<key>]` for the first search of a freshly started process.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "child_output.h"
#include "db/history_db.h"
#include "db/key_entry.h"
#include "db/open_database.h"
#include "db/schema.h"
#include "db/search_index.h"
#include "platform/credential_store_fake.h"
#include "support/temp_folder.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using db::OrderedJson;

constexpr double kRatioTarget = 1.30;
constexpr double kSearchTargetMs = 150;

// A word in one message of 50,000; a word in most; two letters no message
// holds; a letter only the rare word holds (no other word has an x); a
// letter in most messages. Every search is held to the ratio, the first also
// to the time. The index names the messages that hold a run of one or two
// characters through the trigrams that begin with it; a search it cannot
// narrow (a word or letter in most messages) reads every message.
constexpr std::string_view kRareWord = "quixotically";
constexpr std::string_view kCommonWord = "meeting";
constexpr std::string_view kShortQuery = "zq";
constexpr std::string_view kRareLetter = "x";
constexpr std::string_view kCommonLetter = "e";

struct Sizes {
  int conversations;
  int messages;
  int big_conversation;  // messages in the one conversation get_messages reads
};

// The engine's C interface through pointers: the encrypted engine linked
// into this program, or the system's plain one loaded at run time.
struct Engine {
  decltype(&sqlite3_open_v2) open_v2;
  decltype(&sqlite3_close_v2) close_v2;
  decltype(&sqlite3_exec) exec;
  decltype(&sqlite3_prepare_v2) prepare_v2;
  decltype(&sqlite3_step) step;
  decltype(&sqlite3_finalize) finalize;
  decltype(&sqlite3_bind_text64) bind_text64;
  decltype(&sqlite3_bind_int64) bind_int64;
  decltype(&sqlite3_column_int64) column_int64;
  decltype(&sqlite3_column_text) column_text;
  decltype(&sqlite3_column_bytes) column_bytes;
  decltype(&sqlite3_errmsg) errmsg;
  decltype(&sqlite3_last_insert_rowid) last_insert_rowid;
  decltype(&sqlite3_libversion) libversion;
};

Engine cipher_engine() {
  return {&sqlite3_open_v2,           &sqlite3_close_v2,     &sqlite3_exec,
          &sqlite3_prepare_v2,        &sqlite3_step,         &sqlite3_finalize,
          &sqlite3_bind_text64,       &sqlite3_bind_int64,   &sqlite3_column_int64,
          &sqlite3_column_text,       &sqlite3_column_bytes, &sqlite3_errmsg,
          &sqlite3_last_insert_rowid, &sqlite3_libversion};
}

// The system's engine, loaded once; null when the machine has none.
const Engine* plain_engine() {
  static const std::unique_ptr<Engine> engine = []() -> std::unique_ptr<Engine> {
    void* library = dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!library) return nullptr;
    auto get = [library](auto& slot, const char* name) {
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(library, name));
      return slot != nullptr;
    };
    auto e = std::make_unique<Engine>();
    const bool all =
        get(e->open_v2, "sqlite3_open_v2") && get(e->close_v2, "sqlite3_close_v2") &&
        get(e->exec, "sqlite3_exec") && get(e->prepare_v2, "sqlite3_prepare_v2") &&
        get(e->step, "sqlite3_step") && get(e->finalize, "sqlite3_finalize") &&
        get(e->bind_text64, "sqlite3_bind_text64") && get(e->bind_int64, "sqlite3_bind_int64") &&
        get(e->column_int64, "sqlite3_column_int64") &&
        get(e->column_text, "sqlite3_column_text") &&
        get(e->column_bytes, "sqlite3_column_bytes") && get(e->errmsg, "sqlite3_errmsg") &&
        get(e->last_insert_rowid, "sqlite3_last_insert_rowid") &&
        get(e->libversion, "sqlite3_libversion");
    return all ? std::move(e) : nullptr;
  }();
  return engine.get();
}

// One statement through an Engine, prepared afresh and finalized at the end.
class Query {
 public:
  Query(const Engine& e, sqlite3* db, std::string_view sql) : e_(e), db_(db) {
    ok_ = e.prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement_, nullptr) ==
          SQLITE_OK;
  }
  ~Query() { e_.finalize(statement_); }
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  Query& bind(int index, std::string_view text) {
    ok_ = ok_ && e_.bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                SQLITE_UTF8) == SQLITE_OK;
    return *this;
  }
  Query& bind(int index, int64_t number) {
    ok_ = ok_ && e_.bind_int64(statement_, index, number) == SQLITE_OK;
    return *this;
  }
  // True while there is a row; a failure ends it and is kept.
  bool next() {
    if (!ok_) return false;
    const int rc = e_.step(statement_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) ok_ = false;
    return false;
  }
  bool run() {
    while (next()) {
    }
    return ok_;
  }
  int64_t integer(int column) { return e_.column_int64(statement_, column); }
  std::string text(int column) {
    const auto* bytes = reinterpret_cast<const char*>(e_.column_text(statement_, column));
    return bytes ? std::string(bytes, static_cast<size_t>(e_.column_bytes(statement_, column)))
                 : std::string();
  }
  bool ok() const { return ok_; }
  std::string error() const { return e_.errmsg(db_); }

 private:
  const Engine& e_;
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
  bool ok_ = false;
};

bool exec(const Engine& e, sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  const bool ok = e.exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK;
  if (!ok) std::fprintf(stderr, "%s: %s\n", sql.substr(0, 60).c_str(), message ? message : "");
  return ok;
}

// The history in one transaction; the word lists are seeded, so every side
// gets the very same rows.
bool populate(const Engine& e, sqlite3* db, const Sizes& sizes) {
  static const char* kWords[] = {"the",    "meeting",  "notes",  "screen", "answer",
                                 "model",  "question", "window", "today",  "project",
                                 "listen", "build",    "plan",   "and"};
  std::mt19937 random(42);
  if (!exec(e, db, "BEGIN")) return false;
  const int rest = sizes.messages - sizes.big_conversation;
  const int64_t time = 1'700'000'000'000;
  int written = 0;
  bool ok = true;
  for (int c = 1; c <= sizes.conversations && ok; ++c) {
    ok &= Query(e, db,
                "INSERT INTO conversations (title, created_at, updated_at) VALUES (?1, ?2, ?2)")
              .bind(1, fmt::format("Chat about {} {}", kWords[random() % 14], c))
              .bind(2, time + c)
              .run();
    const int count = c == 1 ? sizes.big_conversation
                             : (rest * int64_t{c - 1}) / (sizes.conversations - 1) -
                                   (rest * int64_t{c - 2}) / (sizes.conversations - 1);
    for (int m = 0; m < count && ok; ++m, ++written) {
      std::string text;
      for (int w = 0; w < 16; ++w) text += std::string(kWords[random() % 14]) + " ";
      if (written % 50'000 == 7) text += kRareWord;
      ok &= Query(e, db,
                  "INSERT INTO messages (conversation_id, role, content, created_at) VALUES (?1, "
                  "?2, ?3, ?4)")
                .bind(1, int64_t{c})
                .bind(2, std::string_view(m % 2 ? "assistant" : "user"))
                .bind(3, text)
                .bind(4, time + c)
                .run();
    }
  }
  return exec(e, db, ok ? "COMMIT" : "ROLLBACK") && ok;
}

// The plain design on the system's engine: the statements of the history
// commands as they are, prepared afresh on every call, each reply built as
// ours is.
class PlainHistory {
 public:
  explicit PlainHistory(const fs::path& file) : e_(*plain_engine()) {
    if (e_.open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK)
      return;
    // Set up as our connection is: the schema batch and the same page cache.
    ok_ = exec(e_, db_, std::string(db::kSchemaBatch)) &&
          exec(e_, db_, "PRAGMA cache_size = -65536;");
  }
  ~PlainHistory() { e_.close_v2(db_); }
  PlainHistory(const PlainHistory&) = delete;
  PlainHistory& operator=(const PlainHistory&) = delete;

  bool ok() const { return ok_; }
  const Engine& engine() const { return e_; }
  sqlite3* handle() const { return db_; }

  bool add_message(int64_t conversation, const std::string& role, const std::string& content) {
    const int64_t now = db::now_millis();
    if (!Query(e_, db_,
               "INSERT INTO messages (conversation_id, role, content, created_at) VALUES (?1, ?2, "
               "?3, ?4)")
             .bind(1, conversation)
             .bind(2, role)
             .bind(3, content)
             .bind(4, now)
             .run())
      return false;
    return Query(e_, db_, "UPDATE conversations SET updated_at = ?1 WHERE id = ?2")
        .bind(1, now)
        .bind(2, conversation)
        .run();
  }
  base::Result<OrderedJson> list_conversations() {
    Query q(e_, db_, "SELECT id, title, updated_at FROM conversations ORDER BY updated_at DESC");
    return conversation_rows(q);
  }
  base::Result<OrderedJson> get_messages(int64_t conversation) {
    Query q(e_, db_,
            "SELECT role, content FROM messages WHERE conversation_id = ?1 ORDER BY id ASC");
    q.bind(1, conversation);
    OrderedJson rows = OrderedJson::array();
    while (q.next()) {
      OrderedJson message = OrderedJson::object();
      message["role"] = q.text(0);
      message["content"] = q.text(1);
      rows.push_back(std::move(message));
    }
    if (!q.ok()) return base::fail(q.error());
    return rows;
  }
  base::Result<OrderedJson> search(const std::string& query) {
    Query q(e_, db_, db::kSearchStatement);
    q.bind(1, "%" + std::string(base::trim_white_space(query)) + "%");
    return conversation_rows(q);
  }
  // Our plan's statements on this engine, over the same index.
  base::Result<OrderedJson> search_indexed(const std::string& query, const db::SearchPlan& plan) {
    const std::string pattern = "%" + std::string(base::trim_white_space(query)) + "%";
    if (!plan.index_query.empty()) {
      Query count(e_, db_, db::kCountCandidates);
      // Counted to the end: ours stops at a share of all messages, which
      // only a plan that then reads every message reaches.
      count.bind(1, plan.index_query).bind(2, int64_t{1} << 62);
      if (!count.run()) return base::fail(count.error());
    }
    Query q(e_, db_, plan.statement);
    q.bind(1, pattern);
    if (!plan.index_query.empty()) q.bind(2, plan.index_query);
    return conversation_rows(q);
  }

 private:
  base::Result<OrderedJson> conversation_rows(Query& q) {
    OrderedJson rows = OrderedJson::array();
    while (q.next()) {
      OrderedJson summary = OrderedJson::object();
      summary["id"] = q.integer(0);
      summary["title"] = q.text(1);
      summary["updated_at"] = q.integer(2);
      rows.push_back(std::move(summary));
    }
    if (!q.ok()) return base::fail(q.error());
    return rows;
  }

  const Engine& e_;
  sqlite3* db_ = nullptr;
  bool ok_ = false;
};

template <class Fn>
double time_ms(Fn&& fn) {
  const auto start = Clock::now();
  fn();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  if (values.empty()) return std::nan("");
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double megabytes(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  return ec ? 0 : static_cast<double>(size) / 1e6;
}

db::OpenOptions logging_options() {
  db::OpenOptions options;
  options.log = [](std::string_view line) {
    std::fprintf(stderr, "%.*s\n", int(line.size()), line.data());
  };
  return options;
}

base::Result<std::shared_ptr<db::HistoryDb>> open_ours(const fs::path& folder,
                                                       const std::string& key) {
  platform::FakeCredentialStore store;
  store.plant(std::string(db::kKeyEntryTarget), key);
  return db::open_database_in(folder, store, logging_options());
}

// The child: opens as the program starts, then times its first search.
int cold_search_child(std::string_view side, const fs::path& folder, const char* key) {
  const std::string word(kRareWord);
  bool ok = false;
  double ms = 0;
  if (side == "ours" && key) {
    auto opened = open_ours(folder, key);
    if (!opened) return 1;
    ms = time_ms([&] { ok = db::search_conversations(**opened, word).has_value(); });
  } else if (side == "plain" && plain_engine()) {
    PlainHistory plain(folder / "lumvo.sqlite");
    if (!plain.ok()) return 1;
    ms = time_ms([&] { ok = plain.search(word).has_value(); });
  }
  if (!ok) return 1;
  std::printf("%.3f\n", ms);
  return 0;
}

// The time the child printed, or a negative number when it failed.
double cold_search_in_new_process(const std::vector<std::string>& args) {
  std::vector<std::string> all = {"/proc/self/exe", "--cold-search"};
  all.insert(all.end(), args.begin(), args.end());
  const auto run = db::testing::run_child(std::move(all));
  if (!db::testing::exited_ok(run) || run.out.empty()) return -1;
  return std::stod(run.out);
}

struct Verdicts {
  bool all_ok = true;
  void check(bool ok) { all_ok &= ok; }
};

const char* verdict(bool ok) {
  return ok ? "PASS" : "FAIL";
}

// One size of history, start to end. Returns false when a command failed or
// a target was missed.
bool run_size(const fs::path& root, const Sizes& sizes) {
  const fs::path ours_folder = root / "ours";
  const fs::path plain_file = root / "plain" / "lumvo.sqlite";
  fs::create_directories(root / "plain");
  std::printf("\n== history of %d conversations, %d messages\n", sizes.conversations,
              sizes.messages);

  // Ours starts as a history that an earlier version left, without the
  // search index: the first open builds it.
  const std::string key(64, 'b');
  double fill_ours = 0, fill_plain = 0;
  {
    fs::create_directories(ours_folder);
    auto connection = db::open_connection(ours_folder / "lumvo.sqlite");
    if (!connection || !db::run_batch(*connection, db::key_batch(key)) ||
        !db::init_schema(*connection) || !db::set_page_cache(*connection))
      return false;
    fill_ours = time_ms([&] { populate(cipher_engine(), connection->get(), sizes); });
    (void)db::checkpoint_truncate(*connection);
  }
  auto plain = std::make_unique<PlainHistory>(plain_file);
  if (!plain->ok()) return false;
  fill_plain = time_ms([&] { populate(plain->engine(), plain->handle(), sizes); });
  if (!exec(plain->engine(), plain->handle(), "PRAGMA wal_checkpoint(TRUNCATE);")) return false;
  const double size_before = megabytes(ours_folder / "lumvo.sqlite");
  const double plain_size = megabytes(plain_file);

  std::shared_ptr<db::HistoryDb> ours;
  const double build_ms = time_ms([&] {
    auto opened = open_ours(ours_folder, key);
    if (opened) ours = *opened;
  });
  if (!ours) return false;
  (void)db::checkpoint(*ours);
  const double size_after = megabytes(ours_folder / "lumvo.sqlite");

  // The same index in the plain file, for the column printed beside.
  if (!exec(plain->engine(), plain->handle(),
            "CREATE VIRTUAL TABLE message_search USING fts5(content, content='', columnsize=0, "
            "detail=none, tokenize='trigram'); INSERT INTO message_search (rowid, content) "
            "SELECT id, content || char(1, 1) FROM messages; "
            "CREATE TABLE message_search_recent (first_id INTEGER NOT NULL);"))
    return false;

  {
    // The reference must be the plain engine, not ours reached by mistake.
    Query cipher(plain->engine(), plain->handle(), "PRAGMA cipher_version");
    if (cipher.next()) {
      std::printf("the reference engine answers PRAGMA cipher_version: FAIL\n");
      return false;
    }
  }
  std::printf("plain engine: SQLite %s, ours: SQLCipher on SQLite %s\n",
              plain->engine().libversion(), sqlite3_libversion());
  std::printf("populate (once): ours %.0f ms, plain %.0f ms\n", fill_ours, fill_plain);
  std::printf(
      "file: %.1f MB without the search index, %.1f MB with it (%.2fx); plain file %.1f MB\n",
      size_before, size_after, size_after / size_before, plain_size);
  std::printf("first start after the upgrade, the index built: %.0f ms\n", build_ms);

  Verdicts verdicts;
  std::printf("%-30s %12s %12s %8s %14s\n", "case", "ours", "plain", "ratio", "plain+index");
  struct Case {
    std::string name;
    int repetitions;
    std::function<bool()> ours, plain, plain_indexed;
    bool gated;
    double* keep = nullptr;
    std::function<void()> before_each = [] {};  // untimed, before each side's turn
  };
  auto same_rows = [](const base::Result<OrderedJson>& a, const base::Result<OrderedJson>& b) {
    return a && b && *a == *b;
  };
  double rare_ms = 0;
  std::vector<Case> cases;
  cases.push_back({"list_conversations", 15,
                   [&] { return db::list_conversations(*ours).has_value(); },
                   [&] { return plain->list_conversations().has_value(); }, nullptr, true});
  cases.push_back({"get_messages(200)", 200, [&] { return db::get_messages(*ours, 1).has_value(); },
                   [&] { return plain->get_messages(1).has_value(); }, nullptr, false});
  for (std::string_view word : {kRareWord, kCommonWord, kShortQuery, kRareLetter, kCommonLetter}) {
    const std::string query(word);
    auto plan = [&] {
      db::HistoryDb::Access access(*ours);
      return db::plan_search(access.connection(), "%" + query + "%");
    }();
    if (!plan) return false;
    const auto reference = plain->search(query);
    if (!same_rows(db::search_conversations(*ours, query), reference)) {
      std::printf("search '%s': ours and plain found different rows: FAIL\n", query.c_str());
      verdicts.check(false);
    }
    cases.push_back(
        {fmt::format("search '{}' ({} found)", query, reference ? reference->size() : 0),
         word == kRareWord || word == kRareLetter ? 15 : 5,
         [&ours, query] { return db::search_conversations(*ours, query).has_value(); },
         [&plain, query] { return plain->search(query).has_value(); },
         [&plain, query, plan = *plan] { return plain->search_indexed(query, plan).has_value(); },
         true, word == kRareWord ? &rare_ms : nullptr});
  }
  cases.push_back(
      {"add_message", 200,
       [&] { return db::add_message(*ours, 2, "user", "a new question").has_value(); },
       [&] { return plain->add_message(2, "user", "a new question"); }, nullptr, true, nullptr,
       // Each write as the first after a pause, both logs emptied:
       // a commit's flush costs more as its log grows, and
       // building the plain side's index left that log large.
       [&] {
         db::HistoryDb::Access access(*ours);
         (void)db::checkpoint_truncate(access.connection());
         (void)exec(plain->engine(), plain->handle(), "PRAGMA wal_checkpoint(TRUNCATE);");
       }});

  bool ok = true;
  for (const auto& c : cases) {
    std::vector<double> on_ours, on_plain, on_indexed;
    // Taking turns spreads any drift of the machine over both sides.
    for (int i = 0; i < c.repetitions; ++i) {
      const auto timed_ours = [&] {
        c.before_each();
        on_ours.push_back(time_ms([&] { ok &= c.ours(); }));
      };
      const auto timed_plain = [&] {
        c.before_each();
        on_plain.push_back(time_ms([&] { ok &= c.plain(); }));
      };
      if (i % 2 == 0) {
        timed_ours();
        timed_plain();
      } else {
        timed_plain();
        timed_ours();
      }
      if (c.plain_indexed) on_indexed.push_back(time_ms([&] { ok &= c.plain_indexed(); }));
    }
    const double o = median(on_ours), p = median(on_plain), ratio = o / p;
    if (c.keep) *c.keep = o;
    const bool pass = ratio <= kRatioTarget;
    if (c.gated) verdicts.check(pass);
    std::printf("%-30s %10.3fms %10.3fms %8.2f %12s %s\n", c.name.c_str(), o, p, ratio,
                c.plain_indexed ? fmt::format("{:.3f}ms", median(on_indexed)).c_str() : "",
                c.gated ? verdict(pass) : "(no target)");
  }

  // Pages each add_message puts in the log, which every write's commit must
  // make durable: the part of its cost the index adds, whatever the disk's
  // flush costs this run.
  {
    constexpr int kAdds = 50;
    int ours_frames = -1;
    int64_t plain_frames = -1;
    {
      db::HistoryDb::Access access(*ours);
      ok &= db::checkpoint_truncate(access.connection()).has_value();
    }
    ok &= exec(plain->engine(), plain->handle(), "PRAGMA wal_checkpoint(TRUNCATE);");
    for (int i = 0; i < kAdds; ++i) {
      ok &= db::add_message(*ours, 2, "user", "a new question").has_value();
      ok &= plain->add_message(2, "user", "a new question");
    }
    {
      db::HistoryDb::Access access(*ours);
      ok &= sqlite3_wal_checkpoint_v2(access.connection().get(), nullptr, SQLITE_CHECKPOINT_PASSIVE,
                                      &ours_frames, nullptr) == SQLITE_OK;
    }
    Query frames(plain->engine(), plain->handle(), "PRAGMA wal_checkpoint(PASSIVE)");
    if (frames.next()) plain_frames = frames.integer(1);
    std::printf("%-30s %12.1f %12.1f %8.2f %12s (no target)\n", "log pages per add_message",
                ours_frames / double(kAdds), plain_frames / double(kAdds),
                ours_frames / double(plain_frames), "");
  }

  // What the writes left for the pause: the index brought up to date with
  // them, in the idle checkpoint that follows a burst.
  {
    db::HistoryDb::Access access(*ours);
    const double fold_ms =
        time_ms([&] { ok &= db::fold_recent_messages(access.connection()).has_value(); });
    std::printf("%-30s %10.3fms (no target; after the add_message runs, at the pause)\n",
                "index the recent messages", fold_ms);
  }

  // The first search after opening, before any page is cached. Each round
  // closes and reopens only the side it times, the two sides take turns at
  // going first, and the medians are compared.
  const std::string word(kRareWord);
  std::vector<double> reopened_ours, reopened_plain;
  for (int round = 0; round < 7 && ok; ++round) {
    for (int turn = 0; turn < 2; ++turn) {
      if ((round + turn) % 2 == 0) {
        ours.reset();
        auto opened = open_ours(ours_folder, key);
        if (!opened) return false;
        ours = *opened;
        reopened_ours.push_back(
            time_ms([&] { ok &= db::search_conversations(*ours, word).has_value(); }));
      } else {
        plain.reset();
        plain = std::make_unique<PlainHistory>(plain_file);
        if (!plain->ok()) return false;
        reopened_plain.push_back(time_ms([&] { ok &= plain->search(word).has_value(); }));
      }
    }
  }
  const double cold_o = median(reopened_ours), cold_p = median(reopened_plain);
  std::printf("%-30s %10.3fms %10.3fms %8.2f %12s (no target)\n", "search cold, reopened", cold_o,
              cold_p, cold_o / cold_p, "");

  // The same in a process of its own, as right after the program starts.
  std::vector<double> started_ours, started_plain;
  for (int round = 0; round < 5 && ok; ++round) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool our_turn = (round + turn) % 2 == 0;
      const double ms =
          our_turn ? cold_search_in_new_process({"ours", ours_folder.string(), key})
                   : cold_search_in_new_process({"plain", plain_file.parent_path().string()});
      if (ms < 0) ok = false;
      (our_turn ? started_ours : started_plain).push_back(ms);
    }
  }
  const double start_o = median(started_ours), start_p = median(started_plain);
  std::printf("%-30s %10.3fms %10.3fms %8.2f %12s (no target)\n", "search cold, new process",
              start_o, start_p, start_o / start_p, "");

  std::printf(
      "'%s' and '%s' are in most messages: both read every message, stopping at each "
      "conversation's first match\n",
      std::string(kCommonWord).c_str(), std::string(kCommonLetter).c_str());
  const bool fast = rare_ms <= kSearchTargetMs;
  verdicts.check(fast);
  std::printf("search '%s' %.1f ms (target <= %.0f ms) %s; ratios target <= %.2f\n",
              std::string(kRareWord).c_str(), rare_ms, kSearchTargetMs, verdict(fast),
              kRatioTarget);
  if (!ok) std::fprintf(stderr, "a command failed during the run\n");
  return ok && verdicts.all_ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string_view(argv[1]) == "--cold-search") {
    return cold_search_child(argv[2], argv[3], argc > 4 ? argv[4] : nullptr);
  }
  std::vector<int> message_counts = {200'000, 1'000'000};
  if (argc > 1 && std::string_view(argv[1]) == "--quick") message_counts = {20'000};
  if (argc > 2 && std::string_view(argv[1]) == "--messages")
    message_counts = {std::max(2'000, std::stoi(argv[2]))};
  if (!plain_engine()) {
    std::fprintf(stderr, "no system SQLite (libsqlite3.so.0) to measure against: FAIL\n");
    return 1;
  }

  bool ok = true;
  for (const int messages : message_counts) {
    test_support::TempFolder root("bench-db");
    const Sizes sizes{messages / 20, messages, 200};
    ok &= run_size(root.path(), sizes);
  }
  std::printf("\nhistory benchmark: %s\n", verdict(ok));
  return ok ? 0 : 1;
}
