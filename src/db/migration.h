#pragma once
// Conversion of a plain history file into an encrypted one, and the repair
// of what an interrupted conversion can leave on disk.

#include <functional>
#include <string_view>

#include "db/history_files.h"
#include "desktop/types.h"

namespace db {

// Told after each completed step (1 to 7) of the conversion.
using MigrationStepObserver = std::function<void(int step)>;

// Copies the plain database into a new file encrypted under `hex_key`, then
// swaps the files. The error text names the step that failed; the plain
// history is then still readable under the database name.
base::Status migrate_plain_database(const HistoryFiles& files, std::string_view hex_key,
                                    const MigrationStepObserver& after_step = {},
                                    const LogSink& log = log_to_stderr);

// Brings the plain history back under the database name when an interrupted
// or failed swap left it only under the backup name. Returns true when the
// backup is a leftover whose conversion completed, to be removed once the
// encrypted database has opened with its key.
base::Result<bool> recover_interrupted_migration(const HistoryFiles& files,
                                                 const LogSink& log = log_to_stderr);

// The SQL text of `path` inside a single-quoted literal.
std::string quote_sql_text(std::string_view text);

}  // namespace db
