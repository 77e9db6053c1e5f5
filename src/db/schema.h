#pragma once
// The history's tables, the batch that creates them and the search text.

#include <string_view>

#include "db/sqlite.h"

namespace db {

// Runs on every open; on an existing file only its two pragmas have an
// effect (WAL is kept in the file, foreign keys hold per connection).
inline constexpr std::string_view kSchemaBatch =
    "PRAGMA journal_mode = WAL;\n"
    "     PRAGMA foreign_keys = ON;\n"
    "     CREATE TABLE IF NOT EXISTS conversations (\n"
    "         id         INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "         title      TEXT NOT NULL,\n"
    "         created_at INTEGER NOT NULL,\n"
    "         updated_at INTEGER NOT NULL\n"
    "     );\n"
    "     CREATE TABLE IF NOT EXISTS messages (\n"
    "         id              INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "         conversation_id INTEGER NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,\n"
    "         role            TEXT NOT NULL,\n"
    "         content         TEXT NOT NULL,\n"
    "         created_at      INTEGER NOT NULL\n"
    "     );\n"
    "     CREATE INDEX IF NOT EXISTS idx_messages_conv ON messages(conversation_id);";

// The search as one scan of every conversation with every message. One
// parameter serves both LIKE tests; DISTINCT lists a conversation once
// however many of its messages match. search_conversations gives exactly its
// rows through the search index (db/search_index.h); this text is what the
// index is tested and measured against.
inline constexpr std::string_view kSearchStatement =
    "SELECT DISTINCT c.id, c.title, c.updated_at\n"
    "             FROM conversations c\n"
    "             LEFT JOIN messages m ON m.conversation_id = c.id\n"
    "             WHERE c.title LIKE ?1 OR m.content LIKE ?1\n"
    "             ORDER BY c.updated_at DESC";

base::Status init_schema(Connection& connection);

// Succeeds when the connection can read its file: fails with a wrong key,
// without a key on an encrypted file, or on a file that is no database.
base::Status count_schema_objects(Connection& connection);

}  // namespace db
