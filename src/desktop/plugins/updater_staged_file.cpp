// Staged downloads and the stale ones. A writer locks its file right after
// making it; a cleaner removes a file only while holding that lock itself.
// The one gap, a cleaner locking and removing a file between the writer's
// mkostemp and its flock, shows the writer a file without a name, and the
// writer makes another.

#include "desktop/plugins/updater_staged_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "desktop/plugins/updater.h"

namespace desktop::plugins::updater {

namespace {

constexpr int kCreateAttempts = 5;

// The prefix and exactly six of mkostemp's letters and digits.
bool is_staged_name(std::string_view name) {
  if (!name.starts_with(kStagedFilePrefix) || name.size() != kStagedFilePrefix.size() + 6)
    return false;
  for (unsigned char c : name.substr(kStagedFilePrefix.size()))
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The staged names in the folder, read before anything is removed.
std::vector<std::string> staged_names(int dir) {
  std::vector<std::string> names;
  int listing = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return names;
  std::unique_ptr<DIR, int (*)(DIR*)> stream(::fdopendir(listing), ::closedir);
  if (!stream) {
    ::close(listing);
    return names;
  }
  while (const dirent* entry = ::readdir(stream.get()))
    if (is_staged_name(entry->d_name)) names.emplace_back(entry->d_name);
  return names;
}

}  // namespace

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

base::Result<std::unique_ptr<StagedFile>> StagedFile::create(const std::filesystem::path& folder) {
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    std::string pattern = (folder / fmt::format("{}XXXXXX", kStagedFilePrefix)).string();
    FileDescriptor fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (fd.get() < 0)
      return base::fail(fmt::format("cannot install the update: {} is not writable: {}",
                                    folder.string(), std::strerror(errno)));
    // Where flock is not supported the file stays unlocked; a cleaner cannot
    // lock it either and leaves it alone.
    while (::flock(fd.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) == 0 && info.st_nlink == 0) continue;  // removed before the lock
    return std::make_unique<StagedFile>(fd.release(), std::move(pattern));
  }
  return base::fail(fmt::format(
      "cannot install the update: the download file in {} was removed each time", folder.string()));
}

StagedFile::~StagedFile() {
  if (!placed_) ::unlink(path_.c_str());
}

std::vector<std::string> remove_stale_downloads(const std::filesystem::path& folder) {
  std::vector<std::string> problems;
  FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) {
    problems.push_back(fmt::format("cannot look for stale downloads in {}: {}", folder.string(),
                                   std::strerror(errno)));
    return problems;
  }
  for (const std::string& name : staged_names(dir.get())) {
    // The entry itself, never what a link points to; only regular files are
    // opened at all (opening a device or a pipe could block or act).
    struct stat listed {};
    if (::fstatat(dir.get(), name.c_str(), &listed, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(listed.st_mode) || listed.st_uid != ::geteuid())
      continue;
    FileDescriptor file(::openat(dir.get(), name.c_str(),
                                 O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened {};
    if (file.get() < 0 || ::fstat(file.get(), &opened) != 0 || !same_file(listed, opened)) continue;
    // Locked: a run is writing it now.
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
    struct stat now {};
    if (::fstatat(dir.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        !same_file(now, opened))
      continue;
    if (::unlinkat(dir.get(), name.c_str(), 0) != 0)
      problems.push_back(fmt::format("cannot remove the stale download {}: {}",
                                     (folder / name).string(), std::strerror(errno)));
  }
  return problems;
}

}  // namespace desktop::plugins::updater
