#pragma once
// What the write-ahead log beside the history holds, read before the engine
// opens it. At open the engine takes up the log's frames up to the first
// one that fails its checksum and keeps only whole transactions; the rest
// it drops without a word and later overwrites. Reading the log (and the
// index the last run left) the way the engine's recovery does tells whether
// that would drop transactions that had been committed.

#include <cstdint>
#include <string>

#include "db/history_files.h"

namespace db {

struct LogCheck {
  uint64_t log_bytes = 0;  // 0 when there is no log
  // Frames up to the last commit the engine will take up.
  uint32_t readable_frames = 0;
  // The engine would drop frames of transactions that were committed; `why`
  // says what shows it.
  bool drops_committed = false;
  std::string why;
  // The database file already holds frames beyond the readable ones (a
  // checkpoint copied them there): taking up only the readable part would
  // put older pages over newer ones.
  bool readable_part_is_stale = false;
};

// Reads the log and its index; never writes. A log that cannot be read at
// all counts as one that drops committed frames.
LogCheck check_log(const HistoryFiles& files);

}  // namespace db
