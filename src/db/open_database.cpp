#include "db/open_database.h"

#include <variant>

#include <fmt/format.h>

#include "db/cipher_provider.h"
#include "db/damaged_history.h"
#include "db/key_entry.h"
#include "db/schema.h"
#include "db/sqlite.h"
#include "platform/system.h"

namespace db {

namespace {

constexpr std::string_view kAppId = "com.lumvo";
constexpr std::string_view kUnreadable = "encrypted DB unreadable with keyring key: {}";

struct KeyFound {
  std::string hex;
};
struct GoUnencrypted {
  std::string reason;
};
using KeyOutcome = std::variant<KeyFound, GoUnencrypted>;

// An existing file that is no plain database is taken to be an encrypted
// history: a new key would make it unreadable for good.
bool encrypted_history_present(const HistoryFiles& files) {
  return file_exists(files.database) && !is_plain_database(files.database);
}

base::Result<KeyOutcome> load_or_create_db_key(KeyEntry& entry, const HistoryFiles& files,
                                               const RandomSource& random) {
  auto secret = entry.read();
  if (secret && is_db_key(*secret)) return KeyFound{std::move(*secret)};
  if (!secret && secret.error().kind == KeyEntryError::Kind::Unusable) {
    return GoUnencrypted{secret.error().text};
  }
  // Missing, not text, or not a key: replaced only when no encrypted history
  // depends on the old one.
  if (encrypted_history_present(files)) {
    return base::fail(fmt::format(kUnreadable, "file is not a database"));
  }
  auto fresh = make_db_key(random);
  if (!fresh) return GoUnencrypted{fresh.error()};
  if (auto written = entry.write(*fresh); !written) return GoUnencrypted{written.error()};
  return KeyFound{std::move(*fresh)};
}

// What a crashed run left in the log goes into the file at once: from then
// on the file alone holds the history.
void fold_log_into_file(Connection& connection, const LogSink& log) {
  if (auto folded = checkpoint_truncate(connection); !folded)
    log(fmt::format("[db] checkpoint failed: {}", folded.error()));
}

// A history without a complete search index gets it now, before any
// command; should that fail, searches read every message this run.
void complete_search_index(Connection& connection, const OpenOptions& options) {
  if (auto built = build_search_index(connection, options.during_index_build); !built) {
    options.log(
        fmt::format("[db] search index not built: {}; searches read every message", built.error()));
  }
}

// The key is proved on the database file alone, through a connection that
// neither reads nor touches the log: a wrong key must leave every file as
// it was, and a writing connection folds the log into the file as it
// closes, even after the key failed.
base::Status prove_key(const HistoryFiles& files, std::string_view hex_key) {
  if (!file_exists(files.database)) return {};
  auto look = open_connection(files.database, OpenMode::FileAlone);
  if (!look) return base::fail(look.error());
  if (auto keyed = run_batch(*look, key_batch(hex_key)); !keyed) {
    return base::fail(keyed.error());
  }
  if (auto readable = count_schema_objects(*look); !readable) {
    return base::fail(fmt::format(kUnreadable, readable.error()));
  }
  return {};
}

base::Result<std::shared_ptr<HistoryDb>> open_plain(const HistoryFiles& files,
                                                    const OpenOptions& options) {
  // An encrypted history is only looked at: a writing connection would fold
  // its log into the file when it closes.
  if (encrypted_history_present(files)) return base::fail("file is not a database");
  auto connection = open_connection(files.database);
  if (!connection) return base::fail(connection.error());
  if (auto schema = init_schema(*connection); !schema) return base::fail(schema.error());
  if (auto cached = set_page_cache(*connection); !cached) return base::fail(cached.error());
  fold_log_into_file(*connection, options.log);
  complete_search_index(*connection, options);
  return std::make_shared<HistoryDb>(std::move(*connection), options.clock);
}

base::Result<std::shared_ptr<HistoryDb>> open_encrypted(const HistoryFiles& files,
                                                        std::string_view hex_key,
                                                        const OpenOptions& options) {
  if (auto proved = prove_key(files, hex_key); !proved) return base::fail(proved.error());
  auto connection = open_connection(files.database);
  if (!connection) return base::fail(connection.error());
  if (auto keyed = run_batch(*connection, key_batch(hex_key)); !keyed) {
    return base::fail(keyed.error());
  }
  if (auto readable = count_schema_objects(*connection); !readable) {
    return base::fail(fmt::format(kUnreadable, readable.error()));
  }
  if (auto schema = init_schema(*connection); !schema) return base::fail(schema.error());
  if (auto cached = set_page_cache(*connection); !cached) return base::fail(cached.error());
  fold_log_into_file(*connection, options.log);
  complete_search_index(*connection, options);
  return std::make_shared<HistoryDb>(std::move(*connection), options.clock);
}

OpenOptions with_defaults(OpenOptions options) {
  if (!options.random) options.random = [](size_t n) { return platform::random_bytes(n); };
  if (!options.log) options.log = log_to_stderr;
  if (!options.clock) options.clock = &std::chrono::system_clock::now;
  return options;
}

}  // namespace

base::Status check_cipher_engine() {
  auto connection = open_connection(":memory:");
  if (!connection) return base::fail(connection.error());
  if (cipher_version(*connection).empty()) {
    return base::fail(
        "the linked database engine cannot encrypt (no answer to PRAGMA cipher_version)");
  }
  return {};
}

base::Result<std::shared_ptr<HistoryDb>> open_database(platform::CredentialStore& store) {
  auto folder = platform::data_dir(kAppId);
  if (!folder) return base::fail("unknown path");
  return open_database_in(*folder, store);
}

base::Result<std::shared_ptr<HistoryDb>> open_database_in(const std::filesystem::path& folder,
                                                          platform::CredentialStore& store) {
  return open_database_in(folder, store, OpenOptions{});
}

base::Result<std::shared_ptr<HistoryDb>> open_database_in(const std::filesystem::path& folder,
                                                          platform::CredentialStore& store,
                                                          OpenOptions options) {
  options = with_defaults(std::move(options));
  if (auto engine = check_cipher_engine(); !engine) return base::fail(engine.error());
  if (auto provider = install_cipher_provider(); !provider) {
    options.log(fmt::format("[db] using SQLCipher's own page crypto: {}", provider.error()));
  }

  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return base::fail(ec.message());
  const HistoryFiles files(folder);
  for (const auto& failure : restrict_access(files))
    options.log(fmt::format("[db] could not limit access to {}", failure));
  // Before any connection: the engine's first look can already destroy it.
  if (auto damage = set_damage_aside(files, options.log); !damage)
    return base::fail(damage.error());

  auto leftover_backup = recover_interrupted_migration(files, options.log);
  if (!leftover_backup) return base::fail(leftover_backup.error());

  KeyEntry entry(store);
  auto key = load_or_create_db_key(entry, files, options.random);
  if (!key) return base::fail(key.error());

  if (auto* fallback = std::get_if<GoUnencrypted>(&*key)) {
    options.log(
        fmt::format("[db] keyring DB key unavailable ({}); opening UNENCRYPTED", fallback->reason));
    return open_plain(files, options);
  }
  const std::string& hex_key = std::get<KeyFound>(*key).hex;

  if (is_plain_database(files.database)) {
    auto migrated =
        migrate_plain_database(files, hex_key, options.after_migration_step, options.log);
    if (!migrated) {
      options.log(fmt::format("[db] SQLCipher migration failed, opening UNENCRYPTED this run: {}",
                              migrated.error()));
      return open_plain(files, options);
    }
  }

  auto opened = open_encrypted(files, hex_key, options);
  if (opened && *leftover_backup) {
    // The swap completed before the last run ended; its plain copy is no
    // longer needed and must not linger in clear.
    std::filesystem::remove(files.backup, ec);
  }
  return opened;
}

}  // namespace db
