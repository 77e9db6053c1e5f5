#pragma once
// The files of the history in the data folder, and the checks and moves on
// them that opening and migrating share.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "desktop/types.h"

namespace db {

// One line on standard error by default; tests collect the lines instead.
using LogSink = std::function<void(std::string_view line)>;
void log_to_stderr(std::string_view line);

struct HistoryFiles {
  explicit HistoryFiles(const std::filesystem::path& folder);

  std::filesystem::path folder;
  std::filesystem::path database;   // lumvo.sqlite
  std::filesystem::path wal;        // lumvo.sqlite-wal
  std::filesystem::path shm;        // lumvo.sqlite-shm
  std::filesystem::path temporary;  // lumvo.enc-tmp.sqlite
  std::filesystem::path backup;     // lumvo.plain-bak.sqlite
};

bool file_exists(const std::filesystem::path& path);

// A file that exists, opens without a key and can read its schema.
bool is_plain_database(const std::filesystem::path& path);

// True for a plain database without a single conversation (or without the
// table at all); false when it cannot be read.
bool is_empty_plain_database(const std::filesystem::path& path);

// Renames `path` to a name beside it that no file has yet, keeping its
// contents; returns the new path.
desktop::Result<std::filesystem::path> move_aside(const std::filesystem::path& path);

}  // namespace db
