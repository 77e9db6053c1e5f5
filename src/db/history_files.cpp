#include "db/history_files.h"

#include <cstdio>

#include <fmt/format.h>

#include "db/history_db.h"
#include "db/schema.h"
#include "db/sqlite.h"

namespace db {

void log_to_stderr(std::string_view line) {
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
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

bool is_plain_database(const std::filesystem::path& path) {
  // Checked first: opening would create a missing file.
  if (!file_exists(path)) return false;
  auto connection = open_connection(path, OpenMode::ReadOnly);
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
  if (*tables == 0) return true;
  auto rows = Statement::prepare(*connection, "SELECT count(*) FROM conversations");
  if (!rows) return false;
  row = rows->step();
  if (!row || !*row) return false;
  auto count = rows->column_int64(0);
  return count && *count == 0;
}

desktop::Result<std::filesystem::path> move_aside(const std::filesystem::path& path) {
  const std::string stem = path.stem().string();
  const std::string extension = path.extension().string();
  const int64_t stamp = now_millis();
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::string suffix =
        attempt == 0 ? fmt::format(".{}", stamp) : fmt::format(".{}-{}", stamp, attempt);
    const auto target = path.parent_path() / (stem + suffix + extension);
    if (file_exists(target)) continue;
    std::error_code ec;
    std::filesystem::rename(path, target, ec);
    if (ec) return desktop::fail(ec.message());
    return target;
  }
  return desktop::fail(fmt::format("no free name beside {}", path.filename().string()));
}

}  // namespace db
