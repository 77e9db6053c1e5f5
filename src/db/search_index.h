#pragma once
// A trigram index over the text of the messages, so that a search reads only
// the messages that can match instead of every one of them. The index only
// narrows: every message it names is still tested with the history's own
// LIKE, so a search finds exactly what a scan of every message finds.
//
// The index lives in the same (encrypted) file beside the history's tables,
// which it leaves as they are. Triggers on `messages` keep it (with the
// range of recent messages it leaves out for now) in step inside the
// transaction of each write. A history without the index gets it in
// steps at start-up, each step its own transaction: a run killed part way
// leaves what it committed, and the next start goes on from there.

#include <functional>
#include <string>
#include <string_view>

#include "db/sqlite.h"

namespace db {

// Makes search_text(), the text the index holds for a message, known to this
// connection. Every connection that writes messages needs it: the triggers
// call it.
base::Status install_search_text(Connection& connection);

// Message ids per build step: a step takes a fraction of a second, so a
// kill loses little, and few steps leave few index segments to merge.
inline constexpr int64_t kIndexBuildStep = 25'000;

// Most messages written since the index was last brought up to date that
// it leaves out (searches read them directly) before the write that reaches
// this folds them into the index: a long burst of writes without a pause
// never leaves searches reading many of them.
inline constexpr int64_t kMostRecent = 2'000;

// Told at each point of the build where a crash leaves something different
// on disk; the crash tests end the process there.
enum class IndexBuildPoint {
  Replacing,      // an earlier version's index is dropped and this one's written, not yet committed
  Created,        // the index and its triggers are committed, nothing indexed yet
  StepWritten,    // a step's messages are written, not yet committed
  StepCommitted,  // that step is committed
  RecentWritten,  // the recent messages are written into the index, not yet committed
};
using IndexBuildObserver = std::function<void(IndexBuildPoint)>;

// Creates the index when the history has none, or in place of an earlier
// version's index, which holds other texts, and indexes the messages that
// are not yet in it, a step at a time, then the recent ones. On failure the
// history works as it did without the index (searches read every message)
// and the next start tries again.
base::Status build_search_index(Connection& connection, const IndexBuildObserver& observer = {});

// Puts the messages written since the index was last brought up to date
// into it, in a transaction of its own (nothing to do when there are none):
// when the history has gone a while without a write, and at start.
base::Status fold_recent_messages(Connection& connection, const IndexBuildObserver& observer = {});

// How a search for a pattern runs: `statement` with ?1 the pattern and, when
// the index names messages for it, ?2 the index query. The rows are id,
// title and updated_at, newest updated_at first: exactly those of the scan
// that tests every conversation's title and messages with LIKE.
struct SearchPlan {
  std::string_view statement;
  std::string index_query;  // empty: the statement takes ?1 alone
};

// Most of the index's terms a run of one or two characters is looked up
// by: one per kMessagesPerPrefixTerm messages, and at least
// kFewestPrefixTerms; past that, the scan. Each term costs about 0.2 ms to
// list and to look up in the two queries at 1M messages, where reading every
// message takes 300 ms and more: the terms' cost stays a small part of the
// scan's at every size of history.
inline constexpr int64_t kMessagesPerPrefixTerm = 4'000;
inline constexpr int64_t kFewestPrefixTerms = 16;
int64_t most_prefix_terms(int64_t messages);

// The index serves when it is complete, and names few enough messages
// (counted with kCountCandidates) that reading them one by one beats reading
// them all: for a pattern with a run of three characters, those that hold
// its trigrams; else, for its longest run, of one or two characters, those
// that hold a trigram that begins with it, of at most most_prefix_terms()
// different ones.
base::Result<SearchPlan> plan_search(Connection& connection, const std::string& pattern);

// The plan's statement, prepared and bound, for `pattern` (the query
// already wrapped in "%").
base::Result<Statement> prepare_search(Connection& connection, const std::string& pattern);

// The plan that reads every message, when the index cannot narrow the
// search. Each conversation's messages are read only up to the first that
// matches.
inline constexpr std::string_view kScanSearch =
    "SELECT c.id, c.title, c.updated_at FROM conversations c\n"
    "WHERE c.title LIKE ?1 OR EXISTS (\n"
    "  SELECT 1 FROM messages m WHERE m.conversation_id = c.id AND m.content LIKE ?1)\n"
    "ORDER BY c.updated_at DESC";

// How many messages the index names for ?1, counted up to ?2.
inline constexpr std::string_view kCountCandidates =
    "SELECT count(*) FROM (SELECT rowid FROM message_search WHERE message_search MATCH ?1 LIMIT "
    "?2)";

// The index's full-text query for `pattern`: its runs of literal characters
// cut into trigrams, all of which a matching text must hold. Empty when no
// run between wildcards has three characters.
std::string index_query(std::string_view pattern);

}  // namespace db
