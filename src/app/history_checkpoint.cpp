#include "app/history_checkpoint.h"

#include <cstdio>

namespace app {

namespace {

void checkpoint_now(db::HistoryDb& db) {
  if (auto done = db::checkpoint(db); !done) {
    std::fprintf(stderr, "[db] checkpoint failed: %s\n", done.error().c_str());
    std::fflush(stderr);
  }
}

}  // namespace

void history_written(desktop::App& app, const std::shared_ptr<db::HistoryDb>& db) {
  app.post_after(kHistoryIdle,
                 [weak = std::weak_ptr<db::HistoryDb>(db), writes = db->write_count()] {
                   auto history = weak.lock();
                   if (history && history->write_count() == writes) checkpoint_now(*history);
                 });
}

void checkpoint_history_for_exit(desktop::App& app) {
  if (auto history = app.state().get<db::HistoryDb>()) checkpoint_now(*history);
}

}  // namespace app
