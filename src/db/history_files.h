#pragma once
// The files of the history in the data folder, and the checks and moves on
// them that opening and migrating share.

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// A file that exists, opens without a key and can read its schema. Only the
// file itself is read: its log and the log's index are left as they are.
bool is_plain_database(const std::filesystem::path& path);

// True for a plain database without a single conversation (or without the
// table at all); false when it cannot be read.
bool is_empty_plain_database(const std::filesystem::path& path);

// Renames `path` to a name beside it that no file has yet, keeping its
// contents; returns the new path.
base::Result<std::filesystem::path> move_aside(const std::filesystem::path& path);

enum class Aside { Move, Copy };
// Moves or copies those of `paths` that exist to names beside them that
// carry one time stamp and that no file has yet ("lumvo.sqlite-wal" becomes
// "lumvo.1712345678901.sqlite-wal"), in the order given; returns the new
// paths of the files that existed. Copies are readable by their owner only.
base::Result<std::vector<std::filesystem::path>> set_aside(
    std::span<const std::filesystem::path> paths, Aside how);

// Makes the data folder 0700 and those history files that exist 0600: the
// key is in the credential store, but an unencrypted run's history and the
// metadata of an encrypted one are for the user alone. Returns a text for
// each change that failed.
std::vector<std::string> restrict_access(const HistoryFiles& files);

}  // namespace db
