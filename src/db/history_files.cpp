/*
 * Names the history's files in the data folder and carries out the file work that opening and
 * migrating share. That work covers existence checks that do not follow links, keyless probes of a
 * database file, setting files aside under new stamped names, and narrowing permissions. set_aside
 * picks one suffix that is free for every file at once, then renames or copies the files in the
 * given order and stops at the first error.
 */
#include "db/history_files.h"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "db/history_db.h"
#include "db/schema.h"
#include "db/sqlite.h"

namespace db {

void log_to_stderr(std::string_view line) {
  // Written with a length, so the view needs no closing zero; flushed so the line shows at once.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  std::fflush(stderr);
}

HistoryFiles::HistoryFiles(const std::filesystem::path& folder_path)
    : folder(folder_path),
      database(folder_path / "lumvo.sqlite"),
      wal(folder_path / "lumvo.sqlite-wal"),
      shm(folder_path / "lumvo.sqlite-shm"),
      temporary(folder_path / "lumvo.enc-tmp.sqlite"),
      backup(folder_path / "lumvo.plain-bak.sqlite") {}

bool file_exists(const std::filesystem::path& path) {
  std::error_code ec;
  // Uses symlink_status with an error code, so a dangling link counts as existing and an error
  // gives false instead of throwing.
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

bool is_plain_database(const std::filesystem::path& path) {
  // Checked first: opening would create a missing file.
  if (!file_exists(path)) return false;
  auto connection = open_connection(path, OpenMode::FileAlone);
  // The connection must open and then read the schema; if either fails, the answer is false.
  return connection && count_schema_objects(*connection);
}

bool is_empty_plain_database(const std::filesystem::path& path) {
  if (!is_plain_database(path)) return false;
  auto connection = open_connection(path, OpenMode::ReadOnly);
  if (!connection) return false;
  auto has_table = Statement::prepare(
      *connection,
      "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'conversations'");
  if (!has_table) return false;
  auto row = has_table->step();
  if (!row || !*row) return false;
  auto tables = has_table->column_int64(0);
  if (!tables) return false;
  // A file with no conversations table counts as empty, like one with zero chats.
  if (*tables == 0) return true;
  auto rows = Statement::prepare(*connection, "SELECT count(*) FROM conversations");
  if (!rows) return false;
  row = rows->step();
  if (!row || !*row) return false;
  auto count = rows->column_int64(0);
  return count && *count == 0;
}

base::Result<std::filesystem::path> move_aside(const std::filesystem::path& path) {
  const std::filesystem::path one[] = {path};
  auto moved = set_aside(one, Aside::Move);
  if (!moved) return base::fail(moved.error());
  // set_aside skips files that do not exist, so an empty result means the path was missing.
  if (moved->empty())
    return base::fail(std::make_error_code(std::errc::no_such_file_or_directory).message());
  return moved->front();
}

base::Result<std::vector<std::filesystem::path>> set_aside(
    std::span<const std::filesystem::path> paths, Aside how) {
  std::vector<std::filesystem::path> present;
  for (const auto& path : paths)
    if (file_exists(path)) present.push_back(path);
  // "lumvo.sqlite-wal" has the stem "lumvo": the stamp goes between the two.
  auto named = [](const std::filesystem::path& path, const std::string& suffix) {
    return path.parent_path() / (path.stem().string() + suffix + path.extension().string());
  };
  // One stamp for every file of the call keeps them together as a set; attempts 1 to 999 add a
  // counter, as in ".1712345678901-2".
  const int64_t stamp = now_millis();
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::string suffix =
        attempt == 0 ? fmt::format(".{}", stamp) : fmt::format(".{}-{}", stamp, attempt);
    // A suffix is skipped when any target of the set already exists, so all files of one call
    // share one suffix.
    if (std::any_of(present.begin(), present.end(),
                    [&](const auto& path) { return file_exists(named(path, suffix)); }))
      continue;
    std::vector<std::filesystem::path> targets;
    for (const auto& path : present) {
      const auto target = named(path, suffix);
      std::error_code ec;
      if (how == Aside::Move) {
        std::filesystem::rename(path, target, ec);
      } else {
        std::filesystem::copy_file(path, target, ec);
        if (!ec)
          std::filesystem::permissions(
              target, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
      }
      // The first failure stops the loop; files already moved or copied keep their new names.
      if (ec) return base::fail(fmt::format("{}: {}", path.filename().string(), ec.message()));
      targets.push_back(target);
    }
    return targets;
  }
  // Reached only after 1000 taken suffixes, which needs at least one file present, so front() has
  // an element.
  return base::fail(fmt::format("no free name beside {}", present.front().filename().string()));
}

std::vector<std::string> restrict_access(const HistoryFiles& files) {
  using std::filesystem::perms;
  std::vector<std::string> failures;
  auto restrict = [&](const std::filesystem::path& path, perms mode) {
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(path, ec);
    // A link is left alone: changing its target's mode is not ours to do.
    if (ec || !std::filesystem::exists(status) || std::filesystem::is_symlink(status)) return;
    // Skipped when the mode already matches, so a file that needs no change gives no failure text.
    if ((status.permissions() & perms::mask) == mode) return;
    std::filesystem::permissions(path, mode, ec);
    if (ec) failures.push_back(fmt::format("{}: {}", path.filename().string(), ec.message()));
  };
  restrict(files.folder, perms::owner_all);
  for (const auto* path :
       {&files.database, &files.wal, &files.shm, &files.temporary, &files.backup})
    restrict(*path, perms::owner_read | perms::owner_write);
  return failures;
}

}  // namespace db
