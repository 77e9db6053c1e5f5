#include "db/damaged_history.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "db/log_check.h"

namespace db {

namespace {

// Why the database file cannot go with its log, or nothing when it is there
// and has bytes to read (whether they make a database is the engine's to say).
std::optional<std::string> unusable_database_file(const std::filesystem::path& path) {
  if (!file_exists(path)) return std::string("is missing");
  errno = 0;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
  char first = 0;
  if (file && std::fread(&first, 1, 1, file.get()) == 1) return std::nullopt;
  if (file && !std::ferror(file.get())) return std::string("is empty");
  return fmt::format("cannot be read ({})",
                     std::error_code(errno, std::generic_category()).message());
}

std::string names(const std::vector<std::filesystem::path>& paths) {
  std::string out;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) out += i + 1 == paths.size() ? " and " : ", ";
    out += paths[i].filename().string();
  }
  return out;
}

}  // namespace

base::Status set_damage_aside(const HistoryFiles& files, const LogSink& log) {
  const LogCheck check = check_log(files);
  if (check.log_bytes == 0 && !check.drops_committed) return {};

  if (const auto problem = unusable_database_file(files.database)) {
    // The log first: a database file left without its log is harmless, a
    // log left beside an empty database file would be deleted by the engine.
    const std::filesystem::path together[] = {files.wal, files.shm, files.database};
    auto moved = set_aside(together, Aside::Move);
    if (!moved)
      return base::fail(fmt::format("setting the damaged history aside failed: {}", moved.error()));
    log(fmt::format("[db] {} {} beside a log of {} bytes: set aside as {}; a new history begins",
                    files.database.filename().string(), *problem, check.log_bytes, names(*moved)));
    return {};
  }

  if (!check.drops_committed) return {};
  // The copy is taken before the engine can overwrite or truncate the log.
  const std::filesystem::path log_files[] = {files.wal, files.shm};
  const Aside how = check.readable_part_is_stale ? Aside::Move : Aside::Copy;
  auto kept = set_aside(log_files, how);
  if (!kept)
    return base::fail(fmt::format("setting the damaged log aside failed: {}", kept.error()));
  if (how == Aside::Copy) {
    log(fmt::format(
        "[db] the log {} is damaged ({}): kept a copy as {}; the history keeps what can still be "
        "read",
        files.wal.filename().string(), check.why, names(*kept)));
  } else {
    log(fmt::format(
        "[db] the log {} is damaged ({}) and what can still be read of it is older than {}: set "
        "aside as {}; the history is {} alone",
        files.wal.filename().string(), check.why, files.database.filename().string(), names(*kept),
        files.database.filename().string()));
  }
  return {};
}

}  // namespace db
