#pragma once
// Keeping the history in its database file rather than in its write-ahead
// log: a checkpoint once the history has gone a while without a write, and
// one on the way out. The log alone would otherwise carry a whole day's
// conversations, and a damaged or missing log would take them along.

#include <chrono>
#include <memory>

#include "db/history_db.h"
#include "desktop/app.h"

namespace app {

// How long the history goes without a write before its log is emptied into
// the file: long enough that a chat's question, answer and the next
// question share one checkpoint, short enough that little is ever only in
// the log.
inline constexpr std::chrono::milliseconds kHistoryIdle{2000};

// After a command that wrote to the history: sets a timer on the main loop
// that checkpoints unless another write came in the meantime (that one's
// own timer then takes over). Main thread; the checkpoint is one statement.
void history_written(desktop::App& app, const std::shared_ptr<db::HistoryDb>& db);

// On every orderly exit, on the main thread once the event loop has ended
// (no command can write any more), right before the process ends: empties
// the log into the file.
void checkpoint_history_for_exit(desktop::App& app);

}  // namespace app
