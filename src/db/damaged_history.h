#pragma once
// Damage found before the engine opens the history, set aside where the
// engine cannot destroy it. The engine takes a missing or empty database
// file for a new database and deletes the log beside it, and it overwrites whatever
// part of a log it could not take up: both would lose a history silently.

#include "db/history_files.h"
#include "desktop/types.h"

namespace db {

// Before any connection to the history: a database file that is missing,
// empty or cannot be read beside a non-empty log is moved aside with its log and
// index; a log that would lose committed transactions is copied aside (or
// moved, when what can still be read of it is older than the file). Each
// case writes one line. Fails only when the files could not be set aside,
// and then the history must not be opened.
base::Status set_damage_aside(const HistoryFiles& files, const LogSink& log);

}  // namespace db
