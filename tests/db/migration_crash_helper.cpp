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
#include <csignal>
#include <cstdio>
#include <string>

#include "db_test_support.h"

using db::OpenOptions;

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "migrate" && argc == 5) {
    db::testing::FakeCredentialStore store;
    store.entries[std::string(db::testing::kKeyTarget)] = argv[3];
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
      store.read_failure =
          platform::CredentialStoreError{platform::CredentialFailure::NoStorageAccess, "locked"};
    } else {
      store.entries[std::string(db::testing::kKeyTarget)] = argv[3];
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
  std::fprintf(stderr, "usage: see the comment at the top of migration_crash_helper.cpp\n");
  return 2;
}
