#pragma once
// Opening the history at start-up: the data folder, the key from the
// credential store (made on first use), the conversion of a plain file left
// by an unencrypted run, and the schema.

#include <filesystem>
#include <memory>

#include "db/db_key.h"
#include "db/history_db.h"
#include "db/history_files.h"
#include "db/migration.h"
#include "db/search_index.h"
#include "desktop/types.h"
#include "platform/credential_store.h"

namespace db {

// What start-up never changes; tests replace them.
struct OpenOptions {
  RandomSource random;  // default: platform::random_bytes
  LogSink log;          // default: one line on standard error
  MigrationStepObserver after_migration_step;
  IndexBuildObserver during_index_build;
  HistoryDb::Clock clock;  // default: the system clock
};

// The history in the per-user data folder ($XDG_DATA_HOME/com.lumvo).
base::Result<std::shared_ptr<HistoryDb>> open_database(platform::CredentialStore& store);

// The history in `folder`, created with its parents when missing.
base::Result<std::shared_ptr<HistoryDb>> open_database_in(const std::filesystem::path& folder,
                                                          platform::CredentialStore& store);
base::Result<std::shared_ptr<HistoryDb>> open_database_in(const std::filesystem::path& folder,
                                                          platform::CredentialStore& store,
                                                          OpenOptions options);

// Fails unless the linked engine is SQLCipher (answers PRAGMA cipher_version).
base::Status check_cipher_engine();

}  // namespace db
