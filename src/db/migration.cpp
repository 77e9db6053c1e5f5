#include "db/migration.h"

#include <fmt/format.h>

#include "db/schema.h"
#include "db/sqlite.h"

namespace db {

namespace {

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

bool holds_log_frames(const std::filesystem::path& wal) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(wal, ec);
  return !ec && size > 0;
}

// Steps 2 to 6; `after_step` is told as each one completes.
base::Status convert_and_swap(const HistoryFiles& files, std::string_view hex_key,
                              const MigrationStepObserver& after_step) {
  {
    auto plain = open_connection(files.database);
    if (!plain) return base::fail(plain.error());
    after_step(2);
    const std::string export_batch = fmt::format(
        "ATTACH DATABASE '{}' AS enc KEY \"x'{}'\"; SELECT sqlcipher_export('enc'); DETACH "
        "DATABASE enc;",
        quote_sql_text(files.temporary.string()), hex_key);
    if (auto exported = run_batch(*plain, export_batch); !exported) {
      return base::fail(fmt::format("sqlcipher_export failed: {}", exported.error()));
    }
  }  // the plain connection closes here, folding its write-ahead log into the file
  after_step(3);

  {
    auto encrypted = open_connection(files.temporary);
    if (!encrypted) return base::fail(encrypted.error());
    if (auto keyed = run_batch(*encrypted, key_batch(hex_key)); !keyed) {
      return base::fail(keyed.error());
    }
    if (auto verified = count_schema_objects(*encrypted); !verified) {
      return base::fail(fmt::format("encrypted verify failed: {}", verified.error()));
    }
  }
  after_step(4);

  // A log that outlived the close belongs to a connection still writing the
  // plain file; swapping now could lose its last transactions, and a stale
  // plain log beside the encrypted file would make that one unreadable.
  if (holds_log_frames(files.wal)) {
    return base::fail("backup rename failed: the plain history is still in use");
  }
  remove_quietly(files.wal);
  remove_quietly(files.shm);

  std::error_code ec;
  std::filesystem::rename(files.database, files.backup, ec);
  if (ec) return base::fail(fmt::format("backup rename failed: {}", ec.message()));
  after_step(5);

  std::filesystem::rename(files.temporary, files.database, ec);
  if (ec) {
    std::error_code restore_ec;
    std::filesystem::rename(files.backup, files.database, restore_ec);
    return base::fail(fmt::format("promote rename failed: {}", ec.message()));
  }
  after_step(6);
  return {};
}

}  // namespace

std::string quote_sql_text(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size());
  for (char c : text) {
    quoted.push_back(c);
    if (c == '\'') quoted.push_back('\'');
  }
  return quoted;
}

base::Status migrate_plain_database(const HistoryFiles& files, std::string_view hex_key,
                                    const MigrationStepObserver& after_step, const LogSink& log) {
  const MigrationStepObserver notify = after_step ? after_step : [](int) {};

  // A backup still here may be the only copy of a history: keep it under a
  // name of its own rather than removing it.
  remove_quietly(files.temporary);
  if (file_exists(files.backup)) {
    auto kept = move_aside(files.backup);
    if (!kept) return base::fail(fmt::format("backup rename failed: {}", kept.error()));
    log(fmt::format("[db] kept an earlier history backup as {}", kept->filename().string()));
  }
  notify(1);

  if (auto swapped = convert_and_swap(files, hex_key, notify); !swapped) return swapped;

  remove_quietly(files.backup);
  remove_quietly(files.wal);
  remove_quietly(files.shm);
  notify(7);
  log("[db] migrated local history to SQLCipher (encrypted at rest)");
  return {};
}

base::Result<bool> recover_interrupted_migration(const HistoryFiles& files, const LogSink& log) {
  if (!file_exists(files.backup)) return false;

  if (!file_exists(files.database)) {
    // Interrupted between moving the plain file away and promoting the copy.
    std::error_code ec;
    std::filesystem::rename(files.backup, files.database, ec);
    if (ec) return base::fail(fmt::format("restoring the history backup failed: {}", ec.message()));
    log("[db] restored the plain history left by an interrupted migration");
    return false;
  }

  if (is_plain_database(files.database)) {
    if (is_empty_plain_database(files.database)) {
      // The restoring rename of a failed promotion failed too, and the run
      // that followed started an empty file: the backup is the history.
      auto emptied = move_aside(files.database);
      if (!emptied)
        return base::fail(fmt::format("restoring the history backup failed: {}", emptied.error()));
      remove_quietly(files.wal);
      remove_quietly(files.shm);
      std::error_code ec;
      std::filesystem::rename(files.backup, files.database, ec);
      if (ec)
        return base::fail(fmt::format("restoring the history backup failed: {}", ec.message()));
      log("[db] restored the plain history left by an interrupted migration");
      return false;
    }
    // Both hold conversations: keep the one in use and set the other aside.
    auto kept = move_aside(files.backup);
    if (!kept)
      return base::fail(fmt::format("restoring the history backup failed: {}", kept.error()));
    log(fmt::format("[db] kept an earlier history backup as {}", kept->filename().string()));
    return false;
  }

  // The encrypted copy was promoted; only the clean-up did not run.
  return true;
}

}  // namespace db
