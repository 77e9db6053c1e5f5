/*
 * Writes a file so that readers see either the old contents or the complete new ones: the data go
 * into a hidden temporary file in the same folder, are flushed to disk, and are then renamed over
 * the target, after which the folder itself is synced. A second function takes an exclusive
 * advisory lock on a file for the rest of the process's life. FileDescriptor owns the temporary
 * and folder descriptors, so they are closed on every return path.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/files.h"

namespace platform {
namespace {

// Owns one descriptor. close() sets it to -1, so an explicit close followed by the destructor
// closes only once, and only the first call's result is returned.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { close(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int close() {
    int rc = 0;
    if (fd_ >= 0) rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// Reads errno when called, so it must come straight after the failing call, before anything else
// can overwrite errno.
std::unexpected<std::string> errno_text(std::string_view what, const std::filesystem::path& path) {
  return std::unexpected(fmt::format("{} {}: {}", what, path.string(), std::strerror(errno)));
}

}  // namespace

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& file,
                                                       std::string_view contents) {
  std::filesystem::path folder = file.parent_path();
  // A bare file name has an empty parent. Using "." keeps the temporary in the same folder, and so
  // on the same filesystem, as the target, which the final rename needs.
  if (folder.empty()) folder = ".";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec)
    return std::unexpected(fmt::format("cannot create {}: {}", folder.string(), ec.message()));

  // mkstemp fills in the XXXXXX inside this buffer, so afterwards `temporary` holds the real name.
  // For example, "cfg/app.json" starts out as "cfg/.app.json.XXXXXX".
  std::string temporary = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
  FileDescriptor fd(::mkstemp(temporary.data()));
  if (!fd.valid()) return errno_text("cannot create a file in", folder);
  // Closes the temporary before unlinking it and hands the error text back unchanged, so no
  // partial file is left beside the target.
  auto discard = [&](std::unexpected<std::string> text) {
    fd.close();
    ::unlink(temporary.c_str());
    return text;
  };
  // Restricts the file to its owner before any contents are written into it.
  if (::fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0) return discard(errno_text("cannot write", file));
  // write may store fewer bytes than asked for, so the loop resumes at `written`. A call
  // interrupted by a signal is simply retried.
  for (size_t written = 0; written < contents.size();) {
    ssize_t n = ::write(fd.get(), contents.data() + written, contents.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return discard(errno_text("cannot write", file));
    written += static_cast<size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return discard(errno_text("cannot write", file));
  // The result of close is checked, because a write error can be reported only at close time.
  if (fd.close() != 0) return discard(errno_text("cannot write", file));
  // The descriptor is already closed here, so only the temporary file needs removing.
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    auto text = errno_text("cannot replace", file);
    ::unlink(temporary.c_str());
    return text;
  }
  // Make the rename itself durable; a failure here leaves a complete file.
  FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
  return {};
}

// Opens or creates the lock file with owner-only permissions. Unknown means the file could not be
// opened.
ProcessLock lock_for_process_life(const std::filesystem::path& file) {
  // The descriptor is never closed: the lock lasts as long as the process.
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return ProcessLock::Unknown;
  // LOCK_NB makes flock return at once instead of waiting for the other holder to let go.
  return ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? ProcessLock::Held : ProcessLock::HeldByAnother;
}

}  // namespace platform
