// The history's write-ahead log on real files after runs that were killed:
// the database file holds what was folded into it whatever becomes of the
// log, damage is set aside and reported rather than silently dropped, and a
// run that cannot read the history leaves every byte as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>

#include "child_output.h"
#include "db/search_index.h"
#include "db_test_support.h"

namespace db {
namespace {

using testing::FakeCredentialStore;
using testing::kKeyTarget;
using testing::TempFolder;
namespace fs = std::filesystem;

const std::string kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
constexpr size_t kFrameBytes = 24 + 4096;

// Every file of a folder with its size and a hash of its bytes.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string bytes = testing::read_bytes(entry.path());
    files[entry.path().filename()] = std::to_string(bytes.size()) + " bytes, hash " +
                                     std::to_string(std::hash<std::string>{}(bytes));
  }
  return files;
}

// The names in the folder that match `pattern`.
std::vector<fs::path> matching(const fs::path& folder, const std::string& pattern) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder))
    if (std::regex_match(entry.path().filename().string(), std::regex(pattern)))
      found.push_back(entry.path());
  return found;
}

class HistoryLog : public ::testing::Test {
 protected:
  fs::path database() const { return folder_.path() / "lumvo.sqlite"; }
  fs::path wal() const { return folder_.path() / "lumvo.sqlite-wal"; }
  fs::path shm() const { return folder_.path() / "lumvo.sqlite-shm"; }

  // A run of the helper that ends killed with the history open.
  void killed_run(const std::string& mode, int conversations) {
    auto run = testing::run_child({LUMVO_DB_CRASH_HELPER, mode, folder_.path().string(), kKey,
                                   std::to_string(conversations)});
    ASSERT_TRUE(testing::killed(run)) << mode << " status " << run.status;
  }
  // Starts with the first run's conversations in the log, and, when asked,
  // a second start that died after writing more.
  void crashed_runs(int first, int second = -1) {
    killed_run("encrypted-run", first);
    if (second >= 0) killed_run("encrypted-run", second);
    ASSERT_TRUE(fs::exists(wal()));
  }
  testing::OpenRun open() {
    store_.plant(std::string(kKeyTarget), kKey);
    return testing::open_with_log(folder_.path(), store_);
  }
  // The conversations' ids, which must run from 1 without a gap, each with
  // the message its run wrote; only the newest may lack it when the log was
  // cut between the two.
  int64_t contiguous_conversations(HistoryDb& db, bool newest_may_lack_message = false) {
    auto list = list_conversations(db);
    EXPECT_TRUE(list) << list.error();
    std::vector<int64_t> ids;
    for (const auto& row : list.value_or(OrderedJson::array())) ids.push_back(row["id"]);
    std::sort(ids.begin(), ids.end());
    for (size_t i = 0; i < ids.size(); ++i) {
      EXPECT_EQ(ids[i], static_cast<int64_t>(i + 1));
      auto messages = get_messages(db, ids[i]);
      if (!messages) {
        ADD_FAILURE() << messages.error();
        continue;
      }
      if (newest_may_lack_message && i + 1 == ids.size() && messages->empty()) continue;
      EXPECT_TRUE(messages->size() == 1 &&
                  (*messages)[0]["content"].get<std::string>().starts_with("kept "))
          << "conversation " << ids[i] << ": " << messages->dump();
    }
    return static_cast<int64_t>(ids.size());
  }

  TempFolder folder_;
  FakeCredentialStore store_;
};

TEST_F(HistoryLog, AfterACrashTheNextStartFoldsTheLogIntoTheFile) {
  crashed_runs(3, 0);
  // A backup that copies only the database file.
  fs::remove(wal());
  fs::remove(shm());
  auto run = open();
  ASSERT_TRUE(run.db) << run.db.error();
  EXPECT_TRUE(run.log.empty()) << run.log.front();
  EXPECT_EQ(contiguous_conversations(**run.db), 3);
}

struct Damage {
  const char* name;
  std::function<void(const fs::path& wal)> apply;
  std::string shows;  // what the log line says shows the damage
};

class DamagedLog : public HistoryLog, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedLog, KeepsWhatCanBeReadSaysSoAndKeepsACopy) {
  // Three conversations folded into the file by the second start, three
  // more only in the log when that run died.
  crashed_runs(3, 3);
  GetParam().apply(wal());
  const std::string damaged = testing::read_bytes(wal());

  auto run = open();
  ASSERT_TRUE(run.db) << run.db.error();
  ASSERT_EQ(run.log.size(), 1u);
  EXPECT_TRUE(std::regex_match(
      run.log[0],
      std::regex("\\[db\\] the log lumvo\\.sqlite-wal is damaged \\(" + GetParam().shows +
                 "\\): kept a copy as lumvo\\.[0-9]+\\.sqlite-wal and lumvo\\.[0-9]+\\.sqlite-shm; "
                 "the history keeps what can still be read")))
      << run.log[0];
  const auto copies = matching(folder_.path(), "lumvo\\.[0-9]+\\.sqlite-wal");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(testing::read_bytes(copies[0]), damaged) << "the copy is the log as it was found";

  const int64_t kept = contiguous_conversations(**run.db, true);
  EXPECT_GE(kept, 3) << "what was in the file is never lost";
  EXPECT_EQ(create_conversation(**run.db, "next").value(), kept + 1) << "ids are not reused";
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, DamagedLog,
    ::testing::Values(Damage{"SixteenFlippedBytes",
                             [](const fs::path& wal) {
                               std::string bytes = testing::read_bytes(wal);
                               const size_t frames = (bytes.size() - 32) / kFrameBytes;
                               const size_t at = 32 + (frames / 2) * kFrameBytes + 24 + 1000;
                               for (size_t i = at; i < at + 16; ++i)
                                 bytes[i] = static_cast<char>(~bytes[i]);
                               std::ofstream(wal, std::ios::binary | std::ios::trunc) << bytes;
                             },
                             "frame [0-9]+ is damaged and a later transaction was committed"},
                      Damage{
                          "CutToHalf",
                          [](const fs::path& wal) { fs::resize_file(wal, fs::file_size(wal) / 2); },
                          "[0-9]+ committed frames were written, [0-9]+ can be read"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HistoryLog, DamagedLogOlderThanTheFileIsSetAsideNotReplayed) {
  // The engine's own checkpoint copied the whole log into the file and left
  // the log as it was: taking up its first part would put older pages over
  // newer ones.
  killed_run("checkpointed-run", 12);
  std::string bytes = testing::read_bytes(wal());
  const size_t at = 32 + ((bytes.size() - 32) / kFrameBytes / 2) * kFrameBytes + 24 + 1000;
  for (size_t i = at; i < at + 16; ++i) bytes[i] = static_cast<char>(~bytes[i]);
  std::ofstream(wal(), std::ios::binary | std::ios::trunc) << bytes;

  auto run = open();
  ASSERT_TRUE(run.db) << run.db.error();
  ASSERT_EQ(run.log.size(), 1u);
  EXPECT_TRUE(run.log[0].find("what can still be read of it is older than lumvo.sqlite: set "
                              "aside as lumvo.") != std::string::npos)
      << run.log[0];
  ASSERT_EQ(matching(folder_.path(), "lumvo\\.[0-9]+\\.sqlite-wal").size(), 1u);
  EXPECT_EQ(contiguous_conversations(**run.db), 12);
  EXPECT_EQ(testing::dump_history(**run.db).find("error"), std::string::npos);
}

struct MainFile {
  const char* name;
  std::function<void(const fs::path& database)> apply;
  const char* state;
};

class DatabaseFileBesideALog : public HistoryLog, public ::testing::WithParamInterface<MainFile> {};

TEST_P(DatabaseFileBesideALog, IsDamageSetAsideWithItsLog) {
  crashed_runs(3);
  const std::string log_bytes = testing::read_bytes(wal());
  GetParam().apply(database());

  auto run = open();
  ASSERT_TRUE(run.db) << run.db.error();
  ASSERT_EQ(run.log.size(), 1u);
  EXPECT_TRUE(std::regex_match(
      run.log[0], std::regex(std::string("\\[db\\] lumvo\\.sqlite ") + GetParam().state +
                             " beside a log of " + std::to_string(log_bytes.size()) +
                             " bytes: set aside as lumvo\\.[0-9]+\\.sqlite-wal.*; a new history "
                             "begins")))
      << run.log[0];
  const auto kept = matching(folder_.path(), "lumvo\\.[0-9]+\\.sqlite-wal");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(testing::read_bytes(kept[0]), log_bytes) << "the log is never removed";
  EXPECT_EQ(store_.writes(), 0u) << "the key stays: the history set aside needs it";
  EXPECT_EQ(list_conversations(**run.db).value().size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, DatabaseFileBesideALog,
    ::testing::Values(
        MainFile{"Empty", [](const fs::path& file) { fs::resize_file(file, 0); }, "is empty"},
        MainFile{"Missing", [](const fs::path& file) { fs::remove(file); }, "is missing"}),
    [](const auto& info) { return std::string(info.param.name); });

struct UnreadableRun {
  const char* name;
  std::function<void(FakeCredentialStore&)> store;
  const char* error;
};

class RunThatCannotRead : public HistoryLog, public ::testing::WithParamInterface<UnreadableRun> {};

TEST_P(RunThatCannotRead, LeavesEveryFileByteForByte) {
  crashed_runs(3);
  const auto before = snapshot(folder_.path());
  ASSERT_EQ(before.count("lumvo.sqlite-shm"), 1u);

  FakeCredentialStore store;
  GetParam().store(store);
  auto run = testing::open_with_log(folder_.path(), store);
  ASSERT_FALSE(run.db);
  EXPECT_EQ(run.db.error(), GetParam().error);
  EXPECT_EQ(snapshot(folder_.path()), before);

  auto next = open();
  ASSERT_TRUE(next.db) << next.db.error();
  EXPECT_EQ(contiguous_conversations(**next.db), 3);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RunThatCannotRead,
    ::testing::Values(
        UnreadableRun{
            "WrongKey",
            [](FakeCredentialStore& s) { s.plant(std::string(kKeyTarget), std::string(64, 'e')); },
            "encrypted DB unreadable with keyring key: file is not a database"},
        UnreadableRun{"NoKeyStored", [](FakeCredentialStore&) {},
                      "encrypted DB unreadable with keyring key: file is not a database"},
        UnreadableRun{"StoreUnusable",
                      [](FakeCredentialStore& s) {
                        s.fail_reads_with(platform::CredentialStoreError{
                            platform::CredentialFailure::NoStorageAccess, "locked"});
                      },
                      "file is not a database"}),
    [](const auto& info) { return std::string(info.param.name); });

// Starts the helper that writes until it is killed; reads the ids it
// reports as stored until `wanted` have come, kills it and returns them all.
std::vector<int64_t> kill_while_writing(const fs::path& folder, int wanted) {
  std::vector<std::string> args = {LUMVO_DB_CRASH_HELPER, "write-until-killed", folder.string(),
                                   kKey};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_ends[1]);
  std::vector<int64_t> stored;
  std::string pending;
  bool sent = false;
  char buffer[4096];
  ssize_t got = 0;
  while (spawned == 0 && (got = read(pipe_ends[0], buffer, sizeof buffer)) != 0) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    pending.append(buffer, static_cast<size_t>(got));
    for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
      stored.push_back(std::stoll(pending.substr(0, end)));
    if (!sent && static_cast<int>(stored.size()) >= wanted) {
      kill(pid, SIGKILL);
      sent = true;
    }
  }
  close(pipe_ends[0]);
  if (spawned == 0) {
    if (!sent) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  return stored;
}

TEST_F(HistoryLog, KillsMidWriteLoseNoStoredConversationAndAreNoDamage) {
  // Each kill lands wherever the writer is, in a transaction or between two.
  // What a kill leaves is an unfinished last transaction: never damage.
  std::vector<int64_t> stored;
  for (int round = 0; round < 6; ++round) {
    auto more = kill_while_writing(folder_.path(), 5 + 7 * round);
    ASSERT_FALSE(more.empty()) << "round " << round;
    stored.insert(stored.end(), more.begin(), more.end());
    auto run = open();
    ASSERT_TRUE(run.db) << run.db.error();
    EXPECT_TRUE(run.log.empty()) << run.log.front();
    for (int64_t id : stored) {
      auto messages = get_messages(**run.db, id);
      ASSERT_TRUE(messages) << messages.error();
      EXPECT_EQ(messages->size(), 1u) << "round " << round << ", conversation " << id;
    }
    // The search index took each write in the write's own transaction: it
    // names every message that survived and none that did not.
    testing::expect_index_in_step(**run.db);
    const auto named = testing::index_candidates(**run.db, index_query("%kept%"));
    HistoryDb::Access access(**run.db);
    auto count = Statement::prepare(access.connection(), "SELECT count(*) FROM messages");
    ASSERT_TRUE(count && count->step().value_or(false));
    EXPECT_EQ(static_cast<int64_t>(named.size()), count->column_int64(0).value_or(-1))
        << "round " << round;
  }
  EXPECT_TRUE(matching(folder_.path(), "lumvo\\.[0-9]+\\..*").empty());
}

}  // namespace
}  // namespace db
