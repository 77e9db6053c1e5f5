// A migration or a build of the search index killed after any of its steps
// loses nothing: the next start reads every conversation and finishes what
// was left.
#include <gtest/gtest.h>

#include "child_output.h"
#include "db_test_support.h"

namespace db {
namespace {

using testing::FakeCredentialStore;
using testing::kKeyTarget;
using testing::TempFolder;
namespace fs = std::filesystem;

const std::string kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Runs the helper and waits for that one process.
testing::ChildRun run_helper(std::vector<std::string> args) {
  args.insert(args.begin(), LUMVO_DB_CRASH_HELPER);
  return testing::run_child(std::move(args));
}

class MigrationCrash : public ::testing::TestWithParam<int> {};

TEST_P(MigrationCrash, NextStartReadsEveryConversation) {
  TempFolder folder;
  const std::string history = [&] {
    auto plain = testing::open_plain_history(folder.path() / "lumvo.sqlite");
    testing::fill_history(*plain, 20, "crash safe");
    return testing::dump_history(*plain);
  }();

  const auto run =
      run_helper({"migrate", folder.path().string(), kKey, std::to_string(GetParam())});
  ASSERT_TRUE(testing::killed(run)) << "helper status " << run.status;

  FakeCredentialStore store;
  store.plant(std::string(kKeyTarget), kKey);
  std::vector<std::string> log;
  OpenOptions options;
  options.log = [&](std::string_view line) { log.emplace_back(line); };
  auto db = open_database_in(folder.path(), store, options);
  ASSERT_TRUE(db) << db.error();
  EXPECT_EQ(testing::dump_history(**db), history);
  EXPECT_FALSE(fs::exists(folder.path() / "lumvo.plain-bak.sqlite"));
  EXPECT_FALSE(fs::exists(folder.path() / "lumvo.enc-tmp.sqlite"));
  const std::string header = testing::read_bytes(folder.path() / "lumvo.sqlite").substr(0, 16);
  EXPECT_NE(header, std::string("SQLite format 3\0", 16)) << "encrypted at last";
  testing::expect_index_in_step(**db);
}

INSTANTIATE_TEST_SUITE_P(AfterStep, MigrationCrash, ::testing::Range(1, 8));

TEST(PlainRunCrash, HistoryOfAnUnencryptedRunThatDiedOpenIsMigratedWhole) {
  TempFolder folder;
  const auto run = run_helper({"plain-run", folder.path().string(), "30"});
  ASSERT_TRUE(testing::killed(run)) << "helper status " << run.status;
  ASSERT_TRUE(fs::exists(folder.path() / "lumvo.sqlite-wal")) << "the run died with its log open";

  FakeCredentialStore store;
  std::vector<std::string> log;
  OpenOptions options;
  options.log = [&](std::string_view line) { log.emplace_back(line); };
  auto db = open_database_in(folder.path(), store, options);
  ASSERT_TRUE(db) << db.error();
  EXPECT_EQ(log, std::vector<std::string>{
                     "[db] migrated local history to SQLCipher (encrypted at rest)"});
  auto list = list_conversations(**db);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 30u);
  auto messages = get_messages(**db, 30);
  ASSERT_TRUE(messages);
  EXPECT_EQ(messages->dump(), R"([{"role":"user","content":"kept 29"}])");
  // The unencrypted run built the search index; the copy into the encrypted
  // file carries it, with the writes the run made after it.
  testing::expect_index_in_step(**db);
  EXPECT_EQ(search_conversations(**db, "KEPT 29").value().dump(),
            testing::scan_search(**db, "KEPT 29").value().dump());
}

struct KillPoint {
  const char* at;
  int occurrence;
  bool earlier_index = false;  // the history has the index of the version before
};
void PrintTo(const KillPoint& point, std::ostream* out) {
  *out << point.at << " #" << point.occurrence
       << (point.earlier_index ? ", the earlier index replaced" : "");
}

class IndexBuildCrash : public ::testing::TestWithParam<KillPoint> {
 protected:
  fs::path database() const { return folder_.path() / "lumvo.sqlite"; }
  // An earlier version's history of three conversations, each a build step.
  void SetUp() override {
    auto earlier = testing::open_without_index(database(), kKey);
    ASSERT_TRUE(earlier);
    testing::fill_history_a_build_step_apart(*earlier, 3);
    history_ = testing::dump_history(*earlier);
  }
  void give_earlier_index() {
    auto earlier = testing::open_without_index(database(), kKey);
    ASSERT_TRUE(earlier);
    testing::build_earlier_index(*earlier);
  }
  void killed_build(const KillPoint& point) {
    const auto run = run_helper(
        {"build-index", folder_.path().string(), kKey, point.at, std::to_string(point.occurrence)});
    ASSERT_TRUE(testing::killed(run)) << "helper status " << run.status;
  }
  testing::OpenRun open() {
    store_.plant(std::string(kKeyTarget), kKey);
    return testing::open_with_log(folder_.path(), store_);
  }
  // The ids of every message, as the index names them for the text all share.
  std::vector<int64_t> named_by_index(HistoryDb& db) {
    return testing::index_candidates(db, index_query("%kept%"));
  }

  TempFolder folder_;
  FakeCredentialStore store_;
  std::string history_;
};

TEST_P(IndexBuildCrash, NextStartFinishesTheIndexAndLosesNothing) {
  if (GetParam().earlier_index) {
    ASSERT_NO_FATAL_FAILURE(give_earlier_index());
  }
  killed_build(GetParam());
  auto run = open();
  ASSERT_TRUE(run.db) << run.db.error();
  EXPECT_TRUE(run.log.empty()) << run.log.front();
  EXPECT_EQ(testing::dump_history(**run.db), history_);
  testing::expect_index_in_step(**run.db);
  const int64_t step = kIndexBuildStep;
  EXPECT_EQ(named_by_index(**run.db),
            (std::vector<int64_t>{1, 2, step + 1, step + 2, 2 * step + 1, 2 * step + 2}));
  // Runs of three characters and more, and of one and two, which only the
  // sentinels of this version's index find at the end of a text.
  for (const std::string query :
       {"kept", "KEPT 2", "pt 3-", "kept 1-2", "chat 3", "-2", "2", "k"}) {
    EXPECT_EQ(search_conversations(**run.db, query).value().dump(),
              testing::scan_search(**run.db, query).value().dump())
        << query;
  }
}

INSTANTIATE_TEST_SUITE_P(At, IndexBuildCrash,
                         ::testing::Values(KillPoint{"created", 1}, KillPoint{"written", 1},
                                           KillPoint{"committed", 1}, KillPoint{"written", 2},
                                           KillPoint{"committed", 2}, KillPoint{"written", 3},
                                           KillPoint{"committed", 3}),
                         [](const auto& info) {
                           return std::string(info.param.at) +
                                  std::to_string(info.param.occurrence);
                         });

// The index of the version before is dropped and this one created in the
// one transaction, then built by the same steps.
INSTANTIATE_TEST_SUITE_P(
    ReplacingAnEarlierIndexAt, IndexBuildCrash,
    ::testing::Values(KillPoint{"replacing", 1, true}, KillPoint{"created", 1, true},
                      KillPoint{"written", 1, true}, KillPoint{"committed", 1, true},
                      KillPoint{"written", 2, true}, KillPoint{"committed", 2, true},
                      KillPoint{"written", 3, true}, KillPoint{"committed", 3, true}),
    [](const auto& info) {
      return std::string(info.param.at) + std::to_string(info.param.occurrence);
    });

TEST_F(IndexBuildCrash, UnfinishedIndexServesNoSearchAndKeepsToWhatItHolds) {
  killed_build({"committed", 1});
  {
    // A run that does not go on with the build, as when it failed at start.
    auto earlier = testing::open_without_index(database(), kKey);
    ASSERT_TRUE(earlier);
    EXPECT_FALSE(testing::search_index_complete(*earlier));
    EXPECT_EQ(search_conversations(*earlier, "kept 3").value().size(), 1u)
        << "messages not yet indexed are found";
    EXPECT_EQ(search_conversations(*earlier, "kept 1").value().size(), 1u);
    // Out of both the indexed range and the range still to come.
    ASSERT_TRUE(delete_conversation(*earlier, 1));
    ASSERT_TRUE(delete_conversation(*earlier, 2));
    ASSERT_TRUE(add_message(*earlier, 3, "user", "kept 3-3"));
  }
  auto run = open();
  ASSERT_TRUE(run.db) << run.db.error();
  testing::expect_index_in_step(**run.db);
  const auto named = named_by_index(**run.db);
  ASSERT_EQ(named.size(), 3u);
  EXPECT_EQ(named[0], 2 * kIndexBuildStep + 1);
  EXPECT_EQ(search_conversations(**run.db, "kept 3-3").value().size(), 1u);
}

TEST_F(IndexBuildCrash, WritesOfARunThatDiedBeforeItsPauseGoIntoTheIndexAtTheNextStart) {
  {
    auto run = open();
    ASSERT_TRUE(run.db) << run.db.error();
    ASSERT_TRUE(add_message(**run.db, 3, "user", "kept after 1"));
    ASSERT_TRUE(add_message(**run.db, 1, "user", "kept after 2"));
    history_ = testing::dump_history(**run.db);
  }
  killed_build({"recent", 1});
  auto run = open();
  ASSERT_TRUE(run.db) << run.db.error();
  EXPECT_TRUE(run.log.empty()) << run.log.front();
  EXPECT_EQ(testing::dump_history(**run.db), history_);
  testing::expect_index_in_step(**run.db);
  EXPECT_EQ(named_by_index(**run.db).size(), 8u) << "the recent messages are in the index";
  EXPECT_EQ(search_conversations(**run.db, "kept after").value().dump(),
            testing::scan_search(**run.db, "kept after").value().dump());
}

TEST(EncryptedRunCrash, LogLeftByADeadRunIsTakenUpAndNeverTouchedWithoutTheKey) {
  TempFolder folder;
  const auto run = run_helper({"encrypted-run", folder.path().string(), kKey, "25"});
  ASSERT_TRUE(testing::killed(run)) << "helper status " << run.status;
  const fs::path database = folder.path() / "lumvo.sqlite";
  const fs::path wal = folder.path() / "lumvo.sqlite-wal";
  ASSERT_TRUE(fs::exists(wal));
  const std::string database_bytes = testing::read_bytes(database);
  const std::string wal_bytes = testing::read_bytes(wal);

  // A run without a usable store finds the history unreadable and leaves it be.
  FakeCredentialStore broken;
  broken.fail_reads_with(
      platform::CredentialStoreError{platform::CredentialFailure::PlatformFailure, "down"});
  OpenOptions quiet;
  quiet.log = [](std::string_view) {};
  auto unencrypted = open_database_in(folder.path(), broken, quiet);
  ASSERT_FALSE(unencrypted);
  EXPECT_EQ(unencrypted.error(), "file is not a database");
  EXPECT_EQ(testing::read_bytes(database), database_bytes);
  EXPECT_EQ(testing::read_bytes(wal), wal_bytes);

  FakeCredentialStore store;
  store.plant(std::string(kKeyTarget), kKey);
  auto db = open_database_in(folder.path(), store, quiet);
  ASSERT_TRUE(db) << db.error();
  EXPECT_EQ(list_conversations(**db).value().size(), 25u);
  EXPECT_EQ(get_messages(**db, 25).value().dump(), R"([{"role":"user","content":"kept 24"}])");
}

}  // namespace
}  // namespace db
