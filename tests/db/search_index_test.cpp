// The search index on a real encrypted history: a search through it finds
// exactly the rows, in the order, of the scan of every message, for runs of
// three characters and for runs of one and two; every write keeps it in
// step; a history without it, or with an earlier version's, gets it at start.
#include <gtest/gtest.h>

#include <random>

#include "base/text.h"
#include "db/search_index.h"
#include "db_test_support.h"

namespace db {
namespace {

using testing::FakeCredentialStore;
using testing::TempFolder;
namespace fs = std::filesystem;

const std::string kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

std::string bytes(std::string_view text) {
  return std::string(text);
}

std::string printable(const OrderedJson& rows) {
  return rows.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Which messages a search reads.
enum class Reads {
  Every,   // the scan
  Named,   // those the index names, and the recent ones
  Recent,  // the index names none: only the recent ones
};

Reads reads(HistoryDb& db, const std::string& query) {
  HistoryDb::Access access(db);
  auto plan =
      plan_search(access.connection(), "%" + std::string(base::trim_white_space(query)) + "%");
  EXPECT_TRUE(plan) << plan.error();
  if (!plan || plan->statement == kScanSearch) return Reads::Every;
  return plan->index_query.empty() ? Reads::Recent : Reads::Named;
}

// Ours beside the scan, for one query.
void expect_as_scan(HistoryDb& db, const std::string& query, const std::string& label) {
  auto ours = search_conversations(db, query);
  auto scan = testing::scan_search(db, query);
  ASSERT_TRUE(ours) << ours.error();
  ASSERT_TRUE(scan) << scan.error();
  // Compared as values: a title may hold bytes that are no UTF-8.
  EXPECT_TRUE(*ours == *scan) << label << "\nours: " << printable(*ours)
                              << "\nscan: " << printable(*scan);
}

class SearchIndex : public testing::HistoryTest {
 protected:
  bool narrowed(const std::string& query) { return reads(*db_, query) != Reads::Every; }
  void expect_as_scan(const std::string& query, const std::string& label) {
    db::expect_as_scan(*db_, query, label);
  }
  // The index takes up the messages written so far, as at a pause.
  void pause() { ASSERT_TRUE(checkpoint(*db_)); }
  std::vector<int64_t> named(const std::string& text) {
    return testing::index_candidates(*db_, index_query("%" + text + "%"));
  }
};

TEST_F(SearchIndex, NarrowedSearchFindsWhatTheScanFinds) {
  // Each text in a conversation of its own, so that a message the index
  // failed to name would be a conversation missing from the answer.
  const std::vector<std::string> texts = {
      "Boil the WATER for pasta",
      "un café crème",
      "UN CAFÉ CRÈME",
      "ΣΊΣΥΦΟΣ and σίσυφος",
      "İstanbul ıstanbul",
      "\u212Aelvin scale",  // KELVIN SIGN: folds to k in Unicode, is no k to LIKE
      "straße STRASSE",
      "ǅungla",  // a title-case letter
      "emoji 😀😁😂 party 🎉",
      bytes(std::string_view("before\0after", 12)),
      bytes(std::string_view("nul\0\0\0run", 9)),
      "100% sure, a_b c%d",
      "say \"quoted\" text",
      "bad \xC3 lead, \x80 stray, \xF0\x9F cut",
      "\xEF\xBF\xBD replacement",
      "ab",
      "",
  };
  std::string long_text;
  for (int i = 0; i < 40; ++i) long_text += "lorem ipsum " + std::to_string(i) + " ";
  for (const auto& text : texts) add(create("t"), text);
  add(create("Café title"), long_text);
  pause();

  const struct {
    std::string query;
    bool narrowed;  // the index serves: the query has a run of characters
  } cases[] = {
      {"water", true},
      {"WaTeR", true},
      {"café", true},
      {"CAFÉ", true},  // only the upper-case É
      {"Café", true},
      {"σίσυφος", true},
      {"ΣΊΣΥΦΟΣ", true},
      {"istanbul", true},  // neither İ nor ı is an ASCII i
      {"kelvin", true},
      {"elvin", true},
      {"STRASSE", true},
      {"straße", true},
      {"ǆungla", true},
      {"😀😁😂", true},
      {"moji 😀", true},
      {"😁", true},
      {"x😀", true},
      {bytes(std::string_view("\0", 1)), false},
      {bytes(std::string_view("ore\0aft", 7)), true},
      {bytes(std::string_view("\0\0\0", 3)), false},
      {"after", true},  // words after a NUL are indexed
      {"100%", true},
      {"a_b", false},  // "a" begins too many trigrams here
      {"0% s", true},
      {"boi_ the", true},
      {"w%ta", true},
      {"\"quoted\"", true},
      {"\xC3 lead", true},
      {"\x80 stray", true},
      {"\xF0\x9F cut", true},
      {"\xEF\xBF\xBD re", true},
      {"%%%", false},
      {"___", false},
      {"", false},
      {"a", false},
      {"ab", true},
      {"pasta", true},
      {long_text.substr(6, 300), true},  // more trigrams than the index query takes
      {"lorem ipsum 3_ lorem", true},
      {"nothing like it", true},
  };
  for (const auto& c : cases) {
    const std::string label = "query '" + c.query + "' (" + std::to_string(c.query.size()) + ")";
    EXPECT_EQ(narrowed(c.query), c.narrowed) << label;
    expect_as_scan(c.query, label);
  }
}

TEST_F(SearchIndex, RandomQueriesOverARandomHistoryFindWhatTheScanFinds) {
  // Cases of letters in and out of ASCII, a character that folds into
  // ASCII, four-byte characters, NUL, wildcards as text, bytes that are no
  // UTF-8, a quote.
  const std::vector<std::string> alphabet = {"a",
                                             "A",
                                             "b",
                                             "B",
                                             "é",
                                             "É",
                                             "σ",
                                             "Σ",
                                             "\u212A",
                                             "k",
                                             "K",
                                             "😀",
                                             " ",
                                             "\"",
                                             "%",
                                             "_",
                                             bytes(std::string_view("\0", 1)),
                                             "\xC3",
                                             "\x80"};
  std::mt19937 random(7);
  auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  auto word = [&](size_t length) {
    std::string out;
    for (size_t i = 0; i < length; ++i) out += alphabet[pick(alphabet.size())];
    return out;
  };
  std::vector<std::string> texts;
  for (int c = 0; c < 60; ++c) {
    const int64_t id = create(word(pick(6)));
    for (int m = 0; m < 3; ++m) texts.push_back(word(pick(14)));
    for (int m = 0; m < 3; ++m) add(id, texts[texts.size() - 3 + m]);
  }
  pause();
  int narrowed_queries = 0;
  for (int q = 0; q < 400; ++q) {
    // A piece of a stored text, its ASCII letters' case turned at random and
    // some characters made wildcards, or a text of its own.
    std::string query;
    if (q % 4 == 3) {
      query = word(3 + pick(4));
    } else {
      const std::string& text = texts[pick(texts.size())];
      const size_t from = text.empty() ? 0 : pick(text.size());
      for (char c : text.substr(from, 1 + pick(10))) {
        const int roll = static_cast<int>(pick(10));
        if (roll == 0)
          query += '_';
        else if (roll == 1)
          query += '%';
        else if (roll < 4 && std::isalpha(static_cast<unsigned char>(c)))
          query += c ^ 0x20;
        else
          query += c;
      }
    }
    narrowed_queries += narrowed(query) ? 1 : 0;
    expect_as_scan(query, "query " + ::testing::PrintToString(query));
  }
  EXPECT_GT(narrowed_queries, 100) << "the index must serve most of them";
}

TEST_F(SearchIndex, ConversationsOfTheSameTimeComeInTheScansOrder) {
  // Times repeat (a clock before 1970 stores 0 for all of them): the order
  // among equal times is the scan's too, through the index and without it.
  std::mt19937 random(3);
  const int64_t times[] = {0, 0, 5};
  std::vector<int64_t> ids;
  for (int c = 0; c < 40; ++c) {
    clock_.millis->store(times[random() % 3]);
    ids.push_back(create(c % 4 == 0 ? "hit in title" : "t"));
  }
  const std::string words[] = {"a hit", "a miss", "hi"};
  for (int m = 0; m < 120; ++m) {
    clock_.millis->store(times[random() % 3]);
    add(ids[random() % ids.size()], words[random() % 3]);
  }
  pause();
  const struct {
    std::string query;
    bool narrowed;
  } cases[] = {{"hit", true}, {"HIT", true}, {"a m", true}, {"hi", true},
               {"h", true},   {"", false},   {"%", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(narrowed(c.query), c.narrowed) << c.query;
    expect_as_scan(c.query, "query '" + c.query + "'");
  }
}

TEST_F(SearchIndex, RunsOfOneAndTwoCharactersFindWhatTheScanFinds) {
  // Each text in a conversation of its own: a message the index failed to
  // name would be a conversation missing from the answer.
  const std::vector<std::string> texts = {
      "zebra quiz",  // runs at the start, in the middle and at the very end
      "k",           // a text of one character
      "ok",          // and of two
      "Quiet QUIZ",
      "un café",
      "UN CAFÉ",
      "élan",
      "heat 5\u212A",  // KELVIN SIGN: folds to k in Unicode, is no k to LIKE
      bytes(std::string_view("nul\0zq", 6)),
      "a\x01b",  // the sentinel itself, inside a text
      "\x01",    // and as all of one
      "100% a_b",
      "emoji 😀x",
      "\xC3",  // a lead byte with nothing after it
      "",
  };
  for (const auto& text : texts) add(create("t"), text);
  pause();

  const struct {
    std::string query;
    Reads reads;
  } cases[] = {
      {"ze", Reads::Named},
      {"qu", Reads::Named},  // and the upper-case QU
      {"iz", Reads::Named},
      {"IZ", Reads::Named},
      {"z", Reads::Named},
      {"Z", Reads::Named},
      {"k", Reads::Named},  // not the KELVIN SIGN
      {"K", Reads::Named},
      {"ok", Reads::Named},
      {"\u212A", Reads::Named},  // only the KELVIN SIGN
      {"é", Reads::Named},       // not the upper-case É
      {"É", Reads::Named},       // only the upper-case É
      {"fé", Reads::Named},
      {"FÉ", Reads::Named},
      {"q_", Reads::Named},
      {"_z", Reads::Named},
      {"%iz", Reads::Named},
      {"z%q", Reads::Named},
      {"a_b", Reads::Named},
      {"0%", Reads::Named},
      {bytes(std::string_view("l\0z", 3)), Reads::Named},
      {bytes(std::string_view("\0z", 2)), Reads::Named},
      {"\x01", Reads::Named},
      {"\x01\x01", Reads::Named},  // the text of one sentinel begins such a trigram
      {"b\x01", Reads::Named},
      {"😀", Reads::Named},
      {"😀x", Reads::Named},
      {"\xC3", Reads::Named},
      {"xy", Reads::Recent},  // no text holds it
      {"Ω", Reads::Recent},
      {"%", Reads::Every},
      {"_", Reads::Every},
      {"", Reads::Every},
      {bytes(std::string_view("\0", 1)), Reads::Every},
  };
  for (const auto& c : cases) {
    const std::string label = "query " + ::testing::PrintToString(c.query);
    EXPECT_EQ(reads(*db_, c.query), c.reads) << label;
    expect_as_scan(c.query, label);
  }
}

TEST_F(SearchIndex, RunsOfOneAndTwoCharactersReadTheRecentMessagesToo) {
  const int64_t indexed = create("t");
  add(indexed, "indexed zq");
  pause();
  const int64_t recent = create("t");
  add(recent, "recent zq");
  const int64_t recent_only = create("t");
  add(recent_only, "recent only xy");
  const struct {
    std::string query;
    Reads reads;
    std::vector<int64_t> found;
  } cases[] = {
      {"zq", Reads::Named, {recent, indexed}},
      {"q", Reads::Named, {recent, indexed}},
      {"xy", Reads::Recent, {recent_only}},
      {"y", Reads::Recent, {recent_only}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reads(*db_, c.query), c.reads) << c.query;
    const auto rows = search_conversations(*db_, c.query);
    ASSERT_TRUE(rows) << rows.error();
    std::vector<int64_t> found;
    for (const auto& row : *rows) found.push_back(row["id"].get<int64_t>());
    EXPECT_EQ(found, c.found) << c.query;
    expect_as_scan(c.query, c.query);
  }
}

TEST_F(SearchIndex, ARunThatBeginsTooManyTrigramsIsReadByTheScan) {
  // "q" and "qz" each begin as many trigrams as a run is looked up by, one
  // per conversation; one more is too many.
  for (int64_t i = 0; i < kFewestPrefixTerms; ++i)
    add(create("t"), "qz" + std::string(1, static_cast<char>('a' + i)));
  pause();
  for (const std::string query : {"q", "qz", "QZ"}) {
    EXPECT_EQ(reads(*db_, query), Reads::Named) << query;
    EXPECT_EQ(search_conversations(*db_, query).value().size(),
              static_cast<size_t>(kFewestPrefixTerms));
    expect_as_scan(query, "at the most: " + query);
  }
  add(create("t"), "qz" + std::string(1, static_cast<char>('a' + kFewestPrefixTerms)));
  pause();
  for (const std::string query : {"q", "qz", "QZ"}) {
    EXPECT_EQ(reads(*db_, query), Reads::Every) << query;
    expect_as_scan(query, "past the most: " + query);
  }
}

TEST_F(SearchIndex, EveryWriteKeepsTheIndexInStep) {
  // Writes stay out of the index until the history is idle, but are found.
  const int64_t kept = create("kept");
  const int64_t alpha = add(kept, "alpha bravo");
  const int64_t gone = create("gone");
  add(gone, "delta echo");
  const int64_t recent = add(kept, "recent golf");
  EXPECT_EQ(named("alpha"), std::vector<int64_t>{});
  expect_as_scan("alpha", "a write before the pause");
  testing::expect_index_in_step(*db_);

  ASSERT_TRUE(checkpoint(*db_));
  EXPECT_EQ(named("alpha"), std::vector<int64_t>{alpha}) << "the pause brings the index up to date";
  testing::expect_index_in_step(*db_);

  // Each change, to a message in the index and to one still out of it.
  const int64_t later = add(gone, "delta foxtrot");
  ASSERT_TRUE(delete_conversation(*db_, gone));
  EXPECT_EQ(named("delta"), std::vector<int64_t>{}) << "the cascade takes them out of the index";
  {
    HistoryDb::Access access(*db_);
    ASSERT_TRUE(run_batch(access.connection(),
                          fmt::format("UPDATE messages SET content = 'charlie' WHERE id = {}; "
                                      "UPDATE messages SET content = 'hotel' WHERE id = {}",
                                      alpha, recent)));
  }
  const int64_t fresh = add(kept, "india juliet");
  ASSERT_TRUE(fresh > later);
  auto ghost = add_message(*db_, 4242, "user", "ghost text");
  ASSERT_FALSE(ghost);
  for (const std::string query : {"charlie", "alpha", "hotel", "golf", "delta", "india", "ghost"})
    expect_as_scan(query, "before the pause: " + query);
  testing::expect_index_in_step(*db_);

  ASSERT_TRUE(checkpoint(*db_));
  EXPECT_EQ(named("charlie"), std::vector<int64_t>{alpha});
  EXPECT_EQ(named("alpha"), std::vector<int64_t>{});
  EXPECT_EQ(named("hotel"), std::vector<int64_t>{recent});
  EXPECT_EQ(named("india"), std::vector<int64_t>{fresh});
  EXPECT_EQ(named("ghost"), std::vector<int64_t>{}) << "a failed write leaves the index as it was";
  testing::expect_index_in_step(*db_);
}

TEST_F(SearchIndex, ABurstOfWritesWithoutAPauseIsFoldedIntoTheIndexAsItGoes) {
  const int64_t chat = create("burst");
  std::vector<int64_t> ids;
  for (int64_t i = 0; i < kMostRecent + 10; ++i) ids.push_back(add(chat, "burst line"));
  const auto in_index = named("burst line");
  ASSERT_EQ(in_index.size(), static_cast<size_t>(kMostRecent));
  EXPECT_EQ(in_index.front(), ids.front());
  EXPECT_EQ(in_index.back(), ids[kMostRecent - 1]);
  expect_as_scan("burst", "during the burst");
  testing::expect_index_in_step(*db_);
}

class SearchIndexBuild : public ::testing::Test {
 protected:
  fs::path database() const { return folder_.path() / "lumvo.sqlite"; }
  // A history of `conversations` left by an earlier version, without the index.
  void earlier_history(int conversations) {
    auto earlier = testing::open_without_index(database(), kKey);
    ASSERT_TRUE(earlier);
    testing::fill_history_a_build_step_apart(*earlier, conversations);
    history_ = testing::dump_history(*earlier);
  }
  void give_earlier_index() {
    auto earlier = testing::open_without_index(database(), kKey);
    ASSERT_TRUE(earlier);
    testing::build_earlier_index(*earlier);
  }
  testing::OpenRun open(OpenOptions options = {}) {
    store_.plant(std::string(testing::kKeyTarget), kKey);
    return testing::open_with_log(folder_.path(), store_, std::move(options));
  }
  // Opened as the program starts, the build's points recorded in points_.
  testing::OpenRun open_recording_points() {
    points_.clear();
    OpenOptions options;
    options.during_index_build = [this](IndexBuildPoint point) { points_.push_back(point); };
    return open(std::move(options));
  }
  // A start after a complete build: nothing is built again.
  void expect_kept_at_next_start() {
    auto again = open_recording_points();
    ASSERT_TRUE(again.db) << again.db.error();
    EXPECT_TRUE(points_.empty()) << "a complete index of this version is not built again";
  }

  TempFolder folder_;
  FakeCredentialStore store_;
  std::string history_;
  std::vector<IndexBuildPoint> points_;
};

TEST_F(SearchIndexBuild, AnEarlierHistoryGetsTheIndexAtStartStepByStep) {
  earlier_history(3);
  auto run = open_recording_points();
  ASSERT_TRUE(run.db) << run.db.error();
  EXPECT_TRUE(run.log.empty()) << run.log.front();
  using P = IndexBuildPoint;
  EXPECT_EQ(points_, (std::vector<P>{P::Created, P::StepWritten, P::StepCommitted, P::StepWritten,
                                     P::StepCommitted, P::StepWritten, P::StepCommitted}));
  EXPECT_EQ(testing::dump_history(**run.db), history_);
  testing::expect_index_in_step(**run.db);
  expect_kept_at_next_start();
}

TEST_F(SearchIndexBuild, AnEarlierVersionsIndexIsReplacedAtStart) {
  earlier_history(3);
  give_earlier_index();
  auto run = open_recording_points();
  ASSERT_TRUE(run.db) << run.db.error();
  EXPECT_TRUE(run.log.empty()) << run.log.front();
  using P = IndexBuildPoint;
  EXPECT_EQ(points_,
            (std::vector<P>{P::Replacing, P::Created, P::StepWritten, P::StepCommitted,
                            P::StepWritten, P::StepCommitted, P::StepWritten, P::StepCommitted}));
  EXPECT_EQ(testing::dump_history(**run.db), history_);
  testing::expect_index_in_step(**run.db);
  for (const std::string query : {"-2", "2", "kept 3"}) {
    EXPECT_EQ(reads(**run.db, query), Reads::Named) << query;
    expect_as_scan(**run.db, query, query);
  }
  expect_kept_at_next_start();
}

TEST_F(SearchIndexBuild, AnEarlierIndexThatCannotBeReplacedIsOnlyWrittenByItsOwnTriggers) {
  earlier_history(2);
  give_earlier_index();
  {
    // In the way of the replacement, which drops only tables of that name.
    auto earlier = testing::open_without_index(database(), kKey);
    HistoryDb::Access access(*earlier);
    ASSERT_TRUE(
        run_batch(access.connection(), "CREATE VIEW message_search_format AS SELECT 2 AS version"));
  }
  {
    auto run = open();
    ASSERT_TRUE(run.db) << run.db.error();
    EXPECT_EQ(run.log,
              std::vector<std::string>{"[db] search index not built: use DROP VIEW to delete view "
                                       "message_search_format; searches read every message"});
    auto& db = **run.db;
    ASSERT_TRUE(add_message(db, 1, "user", "kept 1-3"));
    ASSERT_TRUE(delete_conversation(db, 2));
    ASSERT_TRUE(checkpoint(db));
    for (const std::string query : {"kept 1", "-3", "3"}) {
      EXPECT_EQ(reads(db, query), Reads::Every) << query;
      expect_as_scan(db, query, query);
    }
    // Its triggers kept it in step with the bare texts, and left the new
    // message to the recent range; this version's text reached it nowhere.
    EXPECT_EQ(testing::index_candidates(db, index_query("%kept%")), (std::vector<int64_t>{1, 2}));
    for (const std::string content : {"kept 1-1", "kept 1-2", "kept 1-3"})
      EXPECT_EQ(testing::index_candidates(db, testing::last_trigram_query(content)),
                std::vector<int64_t>{})
          << content;
  }
  {
    auto earlier = testing::open_without_index(database(), kKey);
    HistoryDb::Access access(*earlier);
    ASSERT_TRUE(run_batch(access.connection(), "DROP VIEW message_search_format"));
  }
  auto run = open();
  ASSERT_TRUE(run.db) << run.db.error();
  EXPECT_TRUE(run.log.empty()) << run.log.front();
  testing::expect_index_in_step(**run.db);
  for (const std::string query : {"kept 1", "-3", "3"}) {
    EXPECT_EQ(reads(**run.db, query), Reads::Named) << query;
    expect_as_scan(**run.db, query, query);
  }
}

TEST_F(SearchIndexBuild, AnIndexThatCannotBeBuiltLeavesTheHistoryAsWithoutIt) {
  earlier_history(2);
  {
    auto earlier = testing::open_without_index(database(), kKey);
    HistoryDb::Access access(*earlier);
    ASSERT_TRUE(run_batch(access.connection(), "CREATE TABLE message_search_pending (x)"));
  }
  auto run = open();
  ASSERT_TRUE(run.db) << run.db.error();
  EXPECT_EQ(run.log, std::vector<std::string>{
                         "[db] search index not built: table message_search_pending already "
                         "exists; searches read every message"});
  ASSERT_TRUE(add_message(**run.db, 1, "user", "kept 1-3"));
  EXPECT_EQ(search_conversations(**run.db, "kept 1-3").value().size(), 1u);
  EXPECT_EQ(search_conversations(**run.db, "KEPT 2").value().size(), 1u);
}

}  // namespace
}  // namespace db
