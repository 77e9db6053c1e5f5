// Test helper: runs one step of the history's life in a process of its own
// and kills itself with SIGKILL at a chosen point, as a crash or power cut
// would end it.
//
//   lumvo_db_crash_helper migrate <folder> <key> <step>
//       opens the history with <key> stored; dies right after migration step <step>
//   lumvo_db_crash_helper encrypted-run <folder> <key> <conversations>
//       a normal run that writes and dies with the encrypted file open
//   lumvo_db_crash_helper plain-run <folder> <conversations>
//       an unencrypted run (store unusable) that writes and dies with the file open
//   lumvo_db_crash_helper checkpointed-run <folder> <key> <conversations>
//       writes, copies the log into the file without emptying it (as the
//       engine's own checkpoint of a full log does) and dies
//   lumvo_db_crash_helper write-until-killed <folder> <key>
//       writes conversations until killed, printing each one's id once it is
//       stored
//   lumvo_db_crash_helper build-index <folder> <key>
//       <replacing|created|written|committed|recent> <n>
//       opens the history with <key> stored; dies the <n>th time its search
//       index build reaches that point
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "db_test_support.h"

using db::OpenOptions;

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "migrate" && argc == 5) {
    db::testing::FakeCredentialStore store;
    store.plant(std::string(db::testing::kKeyTarget), argv[3]);
    const int kill_after = std::stoi(argv[4]);
    OpenOptions options;
    options.log = [](std::string_view) {};
    options.after_migration_step = [kill_after](int step) {
      if (step == kill_after) std::raise(SIGKILL);
    };
    auto db = db::open_database_in(argv[2], store, options);
    std::fprintf(stderr, "no crash: %s\n", db ? "opened" : db.error().c_str());
    return 3;
  }
  if ((mode == "plain-run" && argc == 4) || (mode == "encrypted-run" && argc == 5)) {
    db::testing::FakeCredentialStore store;
    if (mode == "plain-run") {
      store.fail_reads_with(
          platform::CredentialStoreError{platform::CredentialFailure::NoStorageAccess, "locked"});
    } else {
      store.plant(std::string(db::testing::kKeyTarget), argv[3]);
    }
    OpenOptions options;
    options.log = [](std::string_view) {};
    auto db = db::open_database_in(argv[2], store, options);
    if (!db) return 4;
    const int count = std::stoi(argv[argc - 1]);
    for (int i = 0; i < count; ++i) {
      auto id = db::create_conversation(**db, "crash chat " + std::to_string(i));
      if (!id || !db::add_message(**db, *id, "user", "kept " + std::to_string(i))) return 5;
    }
    std::raise(SIGKILL);
  }
  if ((mode == "checkpointed-run" && argc == 5) || (mode == "write-until-killed" && argc == 4)) {
    db::testing::FakeCredentialStore store;
    store.plant(std::string(db::testing::kKeyTarget), argv[3]);
    OpenOptions options;
    options.log = [](std::string_view) {};
    auto db = db::open_database_in(argv[2], store, options);
    if (!db) return 4;
    auto write = [&](int i) {
      auto id = db::create_conversation(**db, "crash chat " + std::to_string(i));
      if (!id || !db::add_message(**db, *id, "user", "kept " + std::to_string(i))) std::exit(5);
      return *id;
    };
    if (mode == "write-until-killed") {
      for (int i = 0;; ++i) {
        std::printf("%lld\n", static_cast<long long>(write(i)));
        std::fflush(stdout);
      }
    }
    const int count = std::stoi(argv[4]);
    for (int i = 0; i < count; ++i) write(i);
    {
      db::HistoryDb::Access access(**db);
      if (sqlite3_wal_checkpoint_v2(access.connection().get(), nullptr, SQLITE_CHECKPOINT_PASSIVE,
                                    nullptr, nullptr) != SQLITE_OK)
        return 6;
    }
    std::raise(SIGKILL);
  }
  if (mode == "build-index" && argc == 6) {
    db::testing::FakeCredentialStore store;
    store.plant(std::string(db::testing::kKeyTarget), argv[3]);
    const std::string at = argv[4];
    const auto point = at == "replacing" ? db::IndexBuildPoint::Replacing
                       : at == "created" ? db::IndexBuildPoint::Created
                       : at == "written" ? db::IndexBuildPoint::StepWritten
                       : at == "recent"  ? db::IndexBuildPoint::RecentWritten
                                         : db::IndexBuildPoint::StepCommitted;
    int left = std::stoi(argv[5]);
    OpenOptions options;
    options.log = [](std::string_view) {};
    options.during_index_build = [&](db::IndexBuildPoint reached) {
      if (reached == point && --left == 0) std::raise(SIGKILL);
    };
    auto db = db::open_database_in(argv[2], store, options);
    std::fprintf(stderr, "no crash: %s\n", db ? "opened" : db.error().c_str());
    return 3;
  }
  std::fprintf(stderr, "usage: see the comment at the top of migration_crash_helper.cpp\n");
  return 2;
}
